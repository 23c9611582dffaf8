#pragma once

// IMAPServer: moves to the standard folders. Included by IMAPServer.h.

#include "ostrel/imap/types/UndefinedFolderError.h"

namespace ostrel::imap {

template <class Identifier>
asio::awaitable<void> IMAPServer::moveMessage(Identifier identifier, MailboxName destination) {
    co_await moveMessages(MessageIdentifierSet<Identifier>(identifier), std::move(destination));
}

template <class Identifier>
asio::awaitable<void> IMAPServer::moveToTrash(MessageIdentifierSet<Identifier> set) {
    const auto folder = trashFolder();
    co_await moveMessages(std::move(set), folder.serverName);
}

template <class Identifier>
asio::awaitable<void> IMAPServer::moveToJunk(MessageIdentifierSet<Identifier> set) {
    const auto folder = junkFolder();
    co_await moveMessages(std::move(set), folder.serverName);
}

// The flag goes on first and stays even when there is no archive folder.
template <class Identifier>
asio::awaitable<void> IMAPServer::archive(MessageIdentifierSet<Identifier> set) {
    std::vector<Flag> seen{Flag(Flag::Kind::seen)};
    co_await store(std::move(seen), set, false);
    const auto folder = archiveFolder();
    co_await moveMessages(std::move(set), folder.serverName);
}

template <class Identifier>
asio::awaitable<void> IMAPServer::moveToDrafts(MessageIdentifierSet<Identifier> set) {
    std::vector<Flag> draft{Flag(Flag::Kind::draft)};
    co_await store(std::move(draft), set, false);
    const auto folder = draftsFolder();
    co_await moveMessages(std::move(set), folder.serverName);
}

} // namespace ostrel::imap
