// IMAPServer: moves by header and composed messages.
#include "ostrel/imap/session/IMAPServer.h"
#include "ostrel/mime/MimeWriter.h"

namespace ostrel::imap {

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

asio::awaitable<AppendResult> IMAPServer::saveDraft(mime::Email email, MailboxName mailbox,
                                                    std::optional<std::chrono::system_clock::time_point> date,
                                                    std::vector<Flag> flags) {
    std::vector<Flag> withDraft{Flag(Flag::Kind::draft)};
    withDraft.insert(withDraft.end(), flags.begin(), flags.end());
    co_return co_await appendEmail(std::move(email), std::move(mailbox), std::move(withDraft), date);
}

} // namespace ostrel::imap
