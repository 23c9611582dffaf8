#pragma once

// IMAPServer: a move of one message. Included by IMAPServer.h.

namespace ostrel::imap {

template <class Identifier>
asio::awaitable<void> IMAPServer::moveMessage(Identifier identifier, MailboxName destination) {
    co_await moveMessages(MessageIdentifierSet<Identifier>(identifier), std::move(destination));
}

} // namespace ostrel::imap
