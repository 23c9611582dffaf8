#include "varek/services/sync/ServerHeaderUpsert.h"

#include "varek/model/threading/ConversationIdentifier.h"
#include "varek/services/sync/MailboxDataHelpers.h"
#include "varek/services/threading/ThreadingService.h"

#include <chrono>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace varek::services {

namespace {

using store::FetchRequest;
using store::Predicate;

// The key a header alone gives: first reference, In-Reply-To, Message-ID,
// then the subject.
std::string headerThreadKey(const IMAPMessageHeader& header) {
    return ThreadingService::threadKeyForHeader(header.messageId, header.inReplyTo, header.references, header.subject,
                                                std::nullopt);
}

// A row already placed here by a move the server has not carried out: its
// uid still names the message in the source mailbox.
bool isPendingMoveDestinationRow(const model::Message& message) {
    if (model::messagePendingActionFromRawValue(message.pendingActionRaw()) != model::MessagePendingAction::move) {
        return false;
    }
    const auto mailbox = message.mailbox();
    const std::optional<std::string> path = mailbox ? std::optional(mailbox->path()) : std::nullopt;
    return path == message.pendingDestinationMailboxPath();
}

// Rows of the mailbox whose flagged state waits in the flag queue.
std::unordered_set<store::ObjectId> rowsWithPendingFlagChange(store::ObjectContext& context,
                                                              const store::ObjectId& mailbox) {
    FetchRequest request("PendingMessageMutation", Predicate::equal("flagRaw", std::string("flagged")) &&
                                                       Predicate::relationshipIs("message.mailbox", mailbox));
    std::unordered_set<store::ObjectId> rows;
    for (auto* mutation : context.fetch(request)) {
        if (auto* message = mutation->toOne("message")) rows.insert(message->objectId());
    }
    return rows;
}

void writeFlags(model::Message& message, const IMAPMessageHeader& header) {
    message.setIsDeletedFlag(header.flags.contains(IMAPMessageFlags::deleted));
    message.setIsDraft(header.flags.contains(IMAPMessageFlags::draft));
    message.setIsAnswered(header.flags.contains(IMAPMessageFlags::answered));
}

void updateRow(model::Message& message, const IMAPMessageHeader& header, bool flagPending) {
    if (!message.pendingReadStateRaw()) message.setIsRead(header.flags.contains(IMAPMessageFlags::seen));
    if (!flagPending) message.setIsFlagged(header.flags.contains(IMAPMessageFlags::flagged));
    writeFlags(message, header);
    message.setBccAddresses(header.bccAddresses);
    if (message.subject().empty()) message.setSubject(header.subject);
    if (message.fromAddress().empty()) message.setFromAddress(header.fromAddress);
    if (message.snippet().empty()) message.setSnippet(header.snippet);
    if (!message.messageId()) message.setMessageId(header.messageId);
    if (!message.inReplyTo()) message.setInReplyTo(header.inReplyTo);
    if (message.references().empty()) message.setReferences(header.references);
    if (const auto stored = message.threadId(); !stored || stored->empty())
        message.setThreadId(headerThreadKey(header));
    message.applyHeaderExtras(caseInsensitiveHeaderValue("Reply-To", header.headers), header.headers,
                              !header.identityHeadersNeedReview, false);
}

model::Message insertRow(store::ObjectContext& context, const model::Mailbox& mailbox,
                         const IMAPMessageHeader& header) {
    auto message = model::Message::insert(context);
    message.setId(store::Uuid::random());
    message.setUid(header.uid);
    message.setSubject(header.subject);
    message.setFromAddress(header.fromAddress);
    message.setDate(std::chrono::time_point_cast<std::chrono::microseconds>(header.date));
    message.setReceivedDate(store::now());
    message.setBodyFetched(false);
    message.setIsEncrypted(false);
    message.setIsSigned(false);
    message.setMessageId(header.messageId);
    message.setFromName(header.fromName);
    message.setToAddresses(header.toAddresses);
    message.setCcAddresses(header.ccAddresses);
    message.setBccAddresses(header.bccAddresses);
    message.applyHeaderExtras(caseInsensitiveHeaderValue("Reply-To", header.headers), header.headers,
                              !header.identityHeadersNeedReview, true);
    message.setSnippet(header.snippet);
    message.setIsRead(header.flags.contains(IMAPMessageFlags::seen));
    message.setIsFlagged(header.flags.contains(IMAPMessageFlags::flagged));
    writeFlags(message, header);
    message.setHasAttachments(header.hasAttachments);
    message.setInReplyTo(header.inReplyTo);
    message.setReferences(header.references);
    message.setThreadId(headerThreadKey(header));
    message.setMailbox(mailbox);
    return message;
}

} // namespace

void upsertMessagesFromHeaders(const std::vector<IMAPMessageHeader>& headers, const model::Mailbox& mailbox,
                               store::ObjectContext& context) {
    std::set<std::uint32_t> uids;
    for (const auto& header : headers)
        uids.insert(header.uid);
    if (uids.empty()) return;
    const auto existing = fetchMessagesByUID(mailbox, uids, context);

    std::unordered_map<std::int64_t, model::Message> byUID;
    for (const auto& message : existing) {
        if (isPendingMoveDestinationRow(message)) continue;
        byUID.try_emplace(message.uid(), message);
    }
    const auto flagPending = rowsWithPendingFlagChange(context, mailbox.object().objectId());

    for (const auto& header : headers) {
        const auto found = byUID.find(std::int64_t(header.uid));
        if (found != byUID.end()) {
            auto& message = found->second;
            updateRow(message, header, flagPending.contains(message.object().objectId()));
            model::ConversationIdentifier::indexMessage(message, context, header.identityHeadersNeedReview);
            continue;
        }
        auto message = insertRow(context, mailbox, header);
        model::ConversationIdentifier::indexMessage(message, context, header.identityHeadersNeedReview);
        byUID.emplace(std::int64_t(header.uid), message);
    }
}

} // namespace varek::services
