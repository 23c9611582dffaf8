#pragma once

#include "ostrel/imap/codec/CommandEncoder.h"
#include "ostrel/imap/codec/ResponseParser.h"
#include "ostrel/imap/commands/CommandHandler.h"
#include "ostrel/imap/commands/IMAPCommand.h"

#include "LineClient.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varek::integration {

// A bare IMAP connection for driving ostrel's command values and handlers
// against the kit's Dovecot until the session object exists: implicit TLS,
// LITERAL+ literals (or synchronising ones, each sent after the server's
// "+"), tags A001..., every server line fed to a real parser and each
// decoded response handed to the command's handler until it reports the
// command finished. Not thread-safe: one coroutine drives it.
class ImapCommandConnection {
public:
    using LiteralMode = ostrel::imap::EncoderOptions::LiteralMode;

    ImapCommandConnection(asio::any_io_executor executor, const std::string& caCertPath,
                          LiteralMode literals = LiteralMode::nonSynchronizing);

    // Connects to Dovecot's IMAPS port and logs `login` in.
    asio::awaitable<void> open(const std::string& login);

    std::string nextTag();

    // Writes `command` and runs `handler` over the responses until it is
    // finished; returns its result or throws its error.
    template <class Handler>
    asio::awaitable<typename Handler::ResultType> run(const ostrel::imap::TaggedCommand& command, Handler& handler) {
        co_await send(command);
        co_await feedUntilFinished(handler);
        co_return handler.takeResult();
    }

    // Runs a command value with its own handler, as the session will.
    template <ostrel::imap::IMAPCommand Command>
    asio::awaitable<ostrel::imap::CommandResult<Command>> execute(const Command& command) {
        command.validate();
        auto handler = makeHandler(command, nextTag());
        auto tagged = command.toTaggedCommand(handler->commandTag());
        co_return co_await run(tagged, *handler);
    }

    // Runs a command value whose handler is not the subject of a test: only
    // the tagged OK counts.
    template <ostrel::imap::IMAPCommand Command>
    asio::awaitable<void> accept(const Command& command);

    // APPENDs `rfc822` to `mailbox` without flags; the UID the server gave it.
    asio::awaitable<ostrel::imap::UID> append(const std::string& mailbox, const std::string& rfc822);

    // For commands the test ends itself (IDLE): `send` writes the command,
    // `feedUntil` hands responses to `handler` until it is finished (true)
    // or `until` holds for the response just handled (false), and
    // `writeLine` sends a line that is no command (DONE), adding the CRLF.
    asio::awaitable<void> send(const ostrel::imap::TaggedCommand& command);
    asio::awaitable<bool> feedUntil(ostrel::imap::IMAPCommandHandler& handler,
                                    std::function<bool(const ostrel::imap::Response&)> until);
    asio::awaitable<void> writeLine(std::string_view line);

    // The server lines since the last command was sent.
    const std::vector<std::string>& lastTranscript() const { return transcript_; }

private:
    asio::awaitable<void> feedUntilFinished(ostrel::imap::IMAPCommandHandler& handler);

    LineClient client_;
    ostrel::imap::ResponseParser parser_;
    ostrel::imap::CommandEncoder encoder_;
    int counter_ = 0;
    std::vector<std::string> transcript_;
};

// A handler for commands whose own handler is not the subject of a test:
// succeeds on the tagged OK, fails with the tagged NO or BAD, and lets every
// untagged response (BYE of LOGOUT included) pass.
class TaggedOkHandler : public ostrel::imap::SimpleHandler {
public:
    using SimpleHandler::SimpleHandler;

protected:
    bool handleUntaggedResponse(const ostrel::imap::Response&) override { return false; }
};

template <ostrel::imap::IMAPCommand Command>
asio::awaitable<void> ImapCommandConnection::accept(const Command& command) {
    command.validate();
    TaggedOkHandler handler(nextTag());
    auto tagged = command.toTaggedCommand(handler.commandTag());
    co_await run(tagged, handler);
}

} // namespace varek::integration
