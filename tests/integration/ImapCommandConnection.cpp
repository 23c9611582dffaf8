#include "ImapCommandConnection.h"

#include "LoopbackServers.h"

#include <cstdio>

namespace varek::integration {

namespace {

ostrel::imap::EncoderOptions literalPlus() {
    ostrel::imap::EncoderOptions options;
    options.literalMode = ostrel::imap::EncoderOptions::LiteralMode::nonSynchronizing;
    return options;
}

} // namespace

ImapCommandConnection::ImapCommandConnection(asio::any_io_executor executor, const std::string& caCertPath)
    : client_(std::move(executor), caCertPath), encoder_(literalPlus()) {}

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

asio::awaitable<ostrel::imap::UID> ImapCommandConnection::append(const std::string& mailbox, const std::string& rfc822) {
    ostrel::imap::AppendHandler handler(nextTag());
    ostrel::imap::TaggedCommand command{handler.commandTag(), {}};
    command.raw("APPEND").mailbox(ostrel::imap::MailboxName::fromText(mailbox)).raw("()").literal(rfc822);
    auto result = co_await run(command, handler);
    co_return result.uids.at(0);
}

asio::awaitable<void> ImapCommandConnection::send(const ostrel::imap::TaggedCommand& command) {
    auto encoded = encoder_.encode(command);
    // LITERAL+ keeps the command in one segment; the client adds the CRLF.
    auto bytes = encoded.segments.at(0);
    bytes.resize(bytes.size() - 2);
    transcript_.clear();
    co_await client_.writeLine(bytes);
}

asio::awaitable<void> ImapCommandConnection::writeLine(std::string_view line) { co_await client_.writeLine(line); }

asio::awaitable<bool> ImapCommandConnection::feedUntil(ostrel::imap::CommandHandlerBase& handler,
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

asio::awaitable<void> ImapCommandConnection::feedUntilFinished(ostrel::imap::CommandHandlerBase& handler) {
    std::function<bool(const ostrel::imap::Response&)> never;
    co_await feedUntil(handler, std::move(never));
}

} // namespace varek::integration
