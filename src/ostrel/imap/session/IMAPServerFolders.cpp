// IMAPServer: the standard folders and composed messages.
#include "ostrel/imap/session/IMAPServer.h"
#include "ostrel/mime/MimeWriter.h"

namespace ostrel::imap {

namespace {

Mailbox::Info folderOrThrow(std::optional<Mailbox::Info> found, UndefinedFolderError::Case missing) {
    if (!found) throw UndefinedFolderError(missing);
    return std::move(*found);
}

} // namespace

Mailbox::Info IMAPServer::inboxFolder() const {
    auto found = inboxMailbox(specialMailboxes_);
    if (!found) found = inboxMailbox(mailboxes_);
    return folderOrThrow(std::move(found), UndefinedFolderError::Case::inbox);
}

Mailbox::Info IMAPServer::trashFolder() const {
    return folderOrThrow(trashMailbox(specialMailboxes_), UndefinedFolderError::Case::trash);
}

Mailbox::Info IMAPServer::archiveFolder() const {
    return folderOrThrow(archiveMailbox(specialMailboxes_), UndefinedFolderError::Case::archive);
}

Mailbox::Info IMAPServer::sentFolder() const {
    return folderOrThrow(sentMailbox(specialMailboxes_), UndefinedFolderError::Case::sent);
}

Mailbox::Info IMAPServer::draftsFolder() const {
    return folderOrThrow(draftsMailbox(specialMailboxes_), UndefinedFolderError::Case::drafts);
}

Mailbox::Info IMAPServer::junkFolder() const {
    return folderOrThrow(junkMailbox(specialMailboxes_), UndefinedFolderError::Case::junk);
}

asio::awaitable<void> IMAPServer::moveMessageByHeader(MessageInfo info, MailboxName destination) {
    if (info.uid) {
        co_await moveMessage(*info.uid, std::move(destination));
    } else {
        co_await moveMessage(info.sequenceNumber, std::move(destination));
    }
}

asio::awaitable<AppendResult> IMAPServer::appendEmail(mime::Email email, MailboxName mailbox, std::vector<Flag> flags,
                                                      std::optional<std::chrono::system_clock::time_point> date) {
    if (mailbox.wire().empty()) throw IMAPError(IMAPError::Case::invalidArgument, "Mailbox name must not be empty");
    auto text = mime::constructContent(email, true);
    if (!text.ends_with("\r\n")) text += "\r\n";
    co_return co_await append(std::move(text), std::move(mailbox), std::move(flags), date);
}

asio::awaitable<AppendResult> IMAPServer::saveDraft(mime::Email email, std::optional<MailboxName> mailbox,
                                                    std::optional<std::chrono::system_clock::time_point> date,
                                                    std::vector<Flag> flags) {
    std::vector<Flag> withDraft{Flag(Flag::Kind::draft)};
    withDraft.insert(withDraft.end(), flags.begin(), flags.end());
    auto target = mailbox ? std::move(*mailbox) : draftsFolder().serverName;
    co_return co_await appendEmail(std::move(email), std::move(target), std::move(withDraft), date);
}

} // namespace ostrel::imap
