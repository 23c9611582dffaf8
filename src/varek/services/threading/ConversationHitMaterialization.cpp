// Server hits of a conversation become stored rows of their mailbox, so that
// the local expansion finds them like any other row.

#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/threading/ConversationIdentifier.h"
#include "varek/services/threading/ConversationRepository.h"
#include "varek/services/threading/ConversationRepositoryError.h"
#include "varek/services/threading/ThreadingService.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/persistence/EntityKeys.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace varek::services {

namespace {

using store::Predicate;
using Error = ConversationRepositoryError;

constexpr std::size_t maximumUIDLookupRows = 5000;
constexpr std::size_t uidLookupBatchSize = 100;

bool hasPendingFlaggedMutation(model::Message& row) {
    for (auto* mutation : row.object().toMany("pendingMutations"))
        if (mutation->optional(store::keys::pendingMessageMutation::flagRaw) == std::string("flagged")) return true;
    return false;
}

std::string threadIdentifierOf(const model::Message& row) {
    return ThreadingService::threadKeyForHeader(row.messageId(), row.inReplyTo(), row.references(), row.subject(),
                                                std::nullopt);
}

} // namespace

void ConversationRepository::materializeServerHits(const std::vector<ConversationServerHit>& hits,
                                                   const MailSearchTarget& target,
                                                   std::optional<std::uint32_t> uidValidity) {
    store::FetchRequest mailboxRequest("Mailbox", Predicate::equal("id", target.mailboxID) &&
                                                      Predicate::equal("account.id", target.accountID));
    mailboxRequest.limit = 1;
    const auto mailboxes = context_.fetch(mailboxRequest);
    ++metrics_.fetchRequestCount;
    if (mailboxes.empty()) throw MailSearchProviderError(MailSearchProviderError::Case::targetUnavailable);
    model::Mailbox mailbox(*mailboxes.front());

    if (const auto stored = mailbox.uidValidity()) {
        if (uidValidity && static_cast<std::uint32_t>(*stored) != *uidValidity)
            throw Error(Error::Case::mailboxEpochChanged);
    } else if (uidValidity) {
        mailbox.setUidValidity(std::int64_t{*uidValidity});
    }

    std::vector<store::Value> uids;
    {
        std::vector<std::int64_t> distinct;
        for (const auto& hit : hits)
            distinct.push_back(hit.header.uid);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        uids.assign(distinct.begin(), distinct.end());
    }
    store::FetchRequest lookup("Message", Predicate::relationshipIs("mailbox", mailbox.object().objectId()) &&
                                              Predicate::in("uid", std::move(uids)));
    lookup.limit = maximumUIDLookupRows + 1;
    lookup.batchSize = uidLookupBatchSize;
    const auto found = context_.fetch(lookup);
    ++metrics_.upsertUIDLookupCount;
    countFetch(found.size());
    if (found.size() > maximumUIDLookupRows) throw Error(Error::Case::conversationTooLarge);

    std::map<std::int64_t, model::Message> rowsByUID;
    for (auto* object : found) {
        model::Message row(*object);
        if (row.isPendingMoveAppliedLocally()) continue;
        rowsByUID.try_emplace(row.uid(), row);
    }

    for (const auto& hit : hits) {
        auto existing = rowsByUID.find(hit.header.uid);
        if (existing == rowsByUID.end()) {
            auto row = model::Message::insert(context_);
            row.setId(Uuid::random());
            row.setUid(hit.header.uid);
            row.setSubject(hit.header.subject);
            row.setFromAddress(hit.header.fromAddress);
            row.setDate(std::chrono::time_point_cast<std::chrono::microseconds>(hit.header.date));
            row.setReceivedDate(store::now());
            row.setToAddresses({});
            row.setCcAddresses({});
            row.setBccAddresses({});
            row.setReferences({});
            row.setSnippet({});
            row.setHasAttachments(false);
            row.setBodyFetched(false);
            row.setIsRead(false);
            row.setIsFlagged(false);
            row.setIsDeletedFlag(false);
            row.setIsDraft(false);
            row.setIsAnswered(false);
            row.setIsEncrypted(false);
            row.setIsSigned(false);
            // The store sets one side of the link without loading the
            // mailbox's whole message set.
            row.setMailbox(mailbox);
            existing = rowsByUID.emplace(hit.header.uid, row).first;
        }
        applyServerHeader(hit.header, existing->second);
    }
    if (context_.hasChanges()) context_.save();
}

void ConversationRepository::applyServerHeader(const IMAPMessageHeader& header, model::Message& row) {
    if (header.messageId) row.setMessageId(header.messageId);
    row.setSubject(header.subject);
    row.setFromAddress(header.fromAddress);
    if (header.fromName) row.setFromName(header.fromName);
    row.setToAddresses(header.toAddresses);
    row.setCcAddresses(header.ccAddresses);
    row.setBccAddresses(header.bccAddresses);
    row.applyHeaderExtras(caseInsensitiveHeaderValue("Reply-To", header.headers), header.headers,
                          !header.identityHeadersNeedReview, row.object().isInserted());
    row.setDate(std::chrono::time_point_cast<std::chrono::microseconds>(header.date));
    if (row.snippet().empty() || !header.snippet.empty()) row.setSnippet(header.snippet);
    if (!row.pendingReadStateRaw()) row.setIsRead(header.flags.contains(IMAPMessageFlags::seen));
    if (!hasPendingFlaggedMutation(row)) row.setIsFlagged(header.flags.contains(IMAPMessageFlags::flagged));
    row.setIsDeletedFlag(header.flags.contains(IMAPMessageFlags::deleted));
    row.setIsDraft(header.flags.contains(IMAPMessageFlags::draft));
    row.setIsAnswered(header.flags.contains(IMAPMessageFlags::answered));
    row.setHasAttachments(row.hasAttachments() || header.hasAttachments);
    if (header.inReplyTo) row.setInReplyTo(header.inReplyTo);
    if (!header.references.empty()) row.setReferences(header.references);
    row.setThreadId(threadIdentifierOf(row));
    model::ConversationIdentifier::indexMessage(row, context_, header.identityHeadersNeedReview);
}

} // namespace varek::services
