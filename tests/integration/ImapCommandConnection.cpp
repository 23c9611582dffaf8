#include "ImapCommandConnection.h"

#include "LoopbackServers.h"

#include <cstdio>
#include <stdexcept>

namespace varek::integration {

namespace {

ostrel::imap::EncoderOptions withLiterals(ImapCommandConnection::LiteralMode mode) {
    ostrel::imap::EncoderOptions options;
    options.literalMode = mode;
    return options;
}

} // namespace

ImapCommandConnection::ImapCommandConnection(asio::any_io_executor executor, const std::string& caCertPath,
                                             LiteralMode literals)
    : client_(std::move(executor), caCertPath), encoder_(withLiterals(literals)) {}

asio::awaitable<void> ImapCommandConnection::open(const std::string& login) {
    co_await client_.connectTls(dovecot().host(), dovecot().imapsPort());
    auto greeting = co_await client_.readLine();
    if (!greeting.starts_with("* OK")) throw std::runtime_error("unexpected greeting: " + greeting);
    const auto& user = dovecot().user(login);
    TaggedOkHandler handler(nextTag());
    // Named: g++ 12 destroys a temporary built by a call chain inside a
    // co_await expression twice.
    ostrel::imap::TaggedCommand command{handler.commandTag(), {}};
    command.raw("LOGIN").astring(user.login).astring(user.password);
    co_await run(command, handler);
}

std::string ImapCommandConnection::nextTag() {
    char tag[16];
    std::snprintf(tag, sizeof tag, "A%03d", ++counter_);
    return tag;
}

asio::awaitable<ostrel::imap::UID> ImapCommandConnection::append(const std::string& mailbox,
                                                                 const std::string& rfc822) {
    ostrel::imap::AppendHandler handler(nextTag());
    ostrel::imap::TaggedCommand command{handler.commandTag(), {}};
    command.raw("APPEND").mailbox(ostrel::imap::MailboxName::fromText(mailbox)).raw("()").literal(rfc822);
    auto result = co_await run(command, handler);
    co_return result.uids.at(0);
}

asio::awaitable<void> ImapCommandConnection::send(const ostrel::imap::TaggedCommand& command) {
    const auto encoded = encoder_.encode(command);
    transcript_.clear();
    for (std::size_t i = 0; i < encoded.segments.size(); ++i) {
        if (i > 0) {
            // A synchronising literal waits for the server's go-ahead; any
            // other answer (a BAD refusing the command) is a test failure.
            auto line = co_await client_.readLine();
            transcript_.push_back(line);
            if (!line.starts_with("+")) throw std::runtime_error("literal refused: " + line);
        }
        // Each segment ends in CRLF (a literal's announcement or the
        // command's end), which the client adds back.
        auto bytes = encoded.segments[i];
        bytes.resize(bytes.size() - 2);
        co_await client_.writeLine(bytes);
    }
}

asio::awaitable<void> ImapCommandConnection::writeLine(std::string_view line) { co_await client_.writeLine(line); }

asio::awaitable<bool> ImapCommandConnection::feedUntil(ostrel::imap::IMAPCommandHandler& handler,
                                                       std::function<bool(const ostrel::imap::Response&)> until) {
    for (;;) {
        while (auto response = parser_.next()) {
            if (handler.handle(*response)) co_return true;
            if (until && until(*response)) co_return false;
        }
        auto line = co_await client_.readLine();
        transcript_.push_back(line);
        parser_.feed(line + "\r\n");
    }
}

asio::awaitable<void> ImapCommandConnection::feedUntilFinished(ostrel::imap::IMAPCommandHandler& handler) {
    std::function<bool(const ostrel::imap::Response&)> never;
    co_await feedUntil(handler, std::move(never));
}

} // namespace varek::integration
