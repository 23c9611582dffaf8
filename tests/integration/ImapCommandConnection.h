#pragma once

#include "LineClient.h"

#include "ostrel/imap/CommandEncoder.h"
#include "ostrel/imap/CommandHandler.h"
#include "ostrel/imap/ResponseParser.h"

#include <memory>
#include <string>
#include <vector>

namespace varek::integration {

// A bare IMAP connection for driving ostrel's command values and handlers
// against the kit's Dovecot until the session object exists: implicit TLS,
// LITERAL+ literals, tags A001..., every server line fed to a real parser
// and each decoded response handed to the command's handler until it
// reports the command finished. Not thread-safe: one coroutine drives it.
class ImapCommandConnection {
public:
    ImapCommandConnection(asio::any_io_executor executor, const std::string& caCertPath);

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

    // The server lines of the last run, for checking what the server sent.
    const std::vector<std::string>& lastTranscript() const { return transcript_; }

private:
    asio::awaitable<void> send(const ostrel::imap::TaggedCommand& command);
    asio::awaitable<void> feedUntilFinished(ostrel::imap::CommandHandlerBase& handler);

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

} // namespace varek::integration
