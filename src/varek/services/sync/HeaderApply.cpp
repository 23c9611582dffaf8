// The header apply: one payload into the rows of one mailbox, inside a
// context the caller saves or rolls back. All matching is done in memory
// against maps built once per run; no fetch is issued per header.
#include "varek/foundation/Log.h"
#include "varek/model/actions/MessageMutationFlag.h"
#include "varek/model/actions/MessagePendingAction.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/model/rules/PendingRuleEvaluation.h"
#include "varek/model/threading/ConversationIdentifier.h"
#include "varek/model/threading/ThreadKeyJoin.h"
#include "varek/services/sync/PendingRuleEvaluationStore.h"
#include "varek/services/sync/SyncEngine.h"
#include "varek/services/threading/ThreadingService.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace varek::services {

using store::FetchRequest;
using store::Predicate;

namespace {

store::Date storeDate(std::chrono::system_clock::time_point time) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

std::optional<std::int64_t> widened(std::optional<std::uint32_t> value) {
    if (!value) return std::nullopt;
    return std::int64_t(*value);
}

// The exact name first, then the first name equal ignoring case.
std::optional<std::string> headerValue(const std::string& name, const std::map<std::string, std::string>& headers) {
    if (const auto exact = headers.find(name); exact != headers.end()) return exact->second;
    return caseInsensitiveHeaderValue(name, headers);
}

struct RemovedSet {
    std::vector<SyncApplyRemovedMessage> removed;
    std::unordered_set<store::ObjectId> seen;

    void remove(store::ObjectContext& context, const model::Message& message) {
        if (!seen.insert(message.object().objectId()).second) return;
        removed.push_back({message.id(), message.object().objectId()});
        context.deleteObject(message.object());
    }
};

std::unordered_set<store::Uuid> activeReceiptIDs(store::ObjectContext& context, const store::Uuid& accountId,
                                                 std::int64_t& rowCount) {
    FetchRequest request("MessageMutationReceipt", Predicate::equal("accountID", accountId) &&
                                                       Predicate::equal("statusRaw", std::string("active")));
    std::unordered_set<store::Uuid> ids;
    for (const auto& row : context.fetchValues(request, {"messageID"})) {
        ++rowCount;
        if (const auto* id = std::get_if<store::Uuid>(&row.at(0))) ids.insert(*id);
    }
    return ids;
}

// The rows of the mailbox with a queued flag change not yet on the server.
std::unordered_set<store::Uuid> pendingFlaggedMessageIDs(store::ObjectContext& context, const store::ObjectId& mailbox,
                                                         std::int64_t& rowCount) {
    FetchRequest request("PendingMessageMutation",
                         Predicate::equal("flagRaw", model::MessageMutationFlag::flagged().rawValue()) &&
                             Predicate::relationshipIs("message.mailbox", mailbox));
    std::unordered_set<store::Uuid> ids;
    for (const auto& row : context.fetchValues(request, {"message.id"})) {
        ++rowCount;
        if (const auto* id = std::get_if<store::Uuid>(&row.at(0))) ids.insert(*id);
    }
    return ids;
}

// The counts as the user sees them: pending deletions and moves out gone,
// pending moves in present.
void applyPendingActionCounts(model::Mailbox& mailbox, const std::vector<store::ManagedObject*>& pendingRows) {
    std::int64_t messages = 0;
    std::int64_t unread = 0;
    const auto shift = [&](const model::Message& row, int by) {
        messages += by;
        if (!row.isRead()) unread += by;
    };
    for (auto* object : pendingRows) {
        const model::Message row(*object);
        const auto action = row.pendingActionRaw();
        if (action == model::rawValue(model::MessagePendingAction::remove) && row.pendingSourceIs(mailbox))
            shift(row, -1);
        if (action == model::rawValue(model::MessagePendingAction::move)) {
            if (row.pendingSourceIs(mailbox)) shift(row, -1);
            if (row.pendingDestinationIs(mailbox)) shift(row, +1);
        }
    }
    if (messages != 0) mailbox.setMessageCount(std::max<std::int64_t>(mailbox.messageCount() + messages, 0));
    if (unread != 0) mailbox.setUnreadCount(std::max<std::int64_t>(mailbox.unreadCount() + unread, 0));
}

// A row keeps the thread it was first given, whatever later headers say;
// only a relative stored after it (model::ThreadKeyJoin) moves it.
void writeThreadKey(model::Message& message, const IMAPMessageHeader& header, bool keepExisting) {
    const auto existing = keepExisting ? message.threadId() : std::nullopt;
    message.setThreadId(ThreadingService::threadKeyForHeader(header.messageId, header.inReplyTo, header.references,
                                                             header.subject, existing));
}

void writeFlags(model::Message& message, const IMAPMessageHeader& header, bool protectRead, bool protectFlagged) {
    if (!protectRead) message.setIsRead(header.flags.contains(IMAPMessageFlags::seen));
    if (!protectFlagged) message.setIsFlagged(header.flags.contains(IMAPMessageFlags::flagged));
    message.setIsDeletedFlag(header.flags.contains(IMAPMessageFlags::deleted));
    message.setIsDraft(header.flags.contains(IMAPMessageFlags::draft));
    message.setIsAnswered(header.flags.contains(IMAPMessageFlags::answered));
}

void updateFromHeader(model::Message& message, const IMAPMessageHeader& header, bool protectFlagged) {
    writeFlags(message, header, message.pendingReadStateRaw().has_value(), protectFlagged);
    message.setBccAddresses(header.bccAddresses);
    message.applyHeaderExtras(caseInsensitiveHeaderValue("Reply-To", header.headers), header.headers,
                              !header.identityHeadersNeedReview, false);
    if (header.messageId) message.setMessageId(header.messageId);
    if (header.inReplyTo) message.setInReplyTo(header.inReplyTo);
    if (!header.references.empty()) message.setReferences(header.references);
    writeThreadKey(message, header, true);
}

// The server now lists the locally moved row here, so its move is done;
// while a mutation is still in flight its pending state stays for the
// replay to settle.
void rehomeFromHeader(model::Message& message, const model::Mailbox& mailbox, const IMAPMessageHeader& header,
                      bool protectFlagged, bool receiptActive) {
    updateFromHeader(message, header, protectFlagged);
    message.setUid(header.uid);
    message.setMailbox(mailbox);
    if (receiptActive) return;
    message.setPendingActionRaw(std::nullopt);
    message.setPendingActionStatusRaw(std::nullopt);
    message.setPendingSourceMailboxPath(std::nullopt);
    message.setPendingDestinationMailboxPath(std::nullopt);
    auto& object = message.object();
    object.set(store::keys::message::pendingActionDate, std::optional<store::Date>());
    object.set(store::keys::message::pendingSourceUID, std::optional<std::int64_t>());
    object.set(store::keys::message::pendingError, std::optional<std::string>());
}

// The local Sent copy becomes the server's row: what the sender wrote
// locally stays, the server adds its UID, flags and what was missing.
void adoptFromHeader(model::Message& message, const IMAPMessageHeader& header) {
    message.setUid(header.uid);
    writeFlags(message, header, false, false);
    message.setBccAddresses(header.bccAddresses);
    message.applyHeaderExtras(caseInsensitiveHeaderValue("Reply-To", header.headers), header.headers,
                              !header.identityHeadersNeedReview, false);
    if (header.messageId) message.setMessageId(header.messageId);
    if (!message.fromName()) message.setFromName(header.fromName);
    if (!message.inReplyTo()) message.setInReplyTo(header.inReplyTo);
    if (message.references().empty()) message.setReferences(header.references);
    if (message.snippet().empty()) message.setSnippet(header.snippet);
    if (header.hasAttachments) message.setHasAttachments(true);
    writeThreadKey(message, header, true);
}

// The rules runner picks the row up from this queue after the save; drafts
// and other messages rules may not touch get none.
void queueRuleEvaluation(store::ObjectContext& context, const model::Message& message, const store::Uuid&) {
    PendingRuleEvaluationStore::enqueueForSyncedMessage(message, context, store::now());
}

// The source UIDs of rows moved away locally; the server lists them here
// until the move is replayed.
std::unordered_set<std::int64_t> pendingMoveOutUIDs(store::ObjectContext& context, const store::Uuid& accountId,
                                                    const std::string& path, std::int64_t& rowCount) {
    FetchRequest request(std::string(model::Message::entityName), model::pendingMovePredicate(accountId, path));
    std::unordered_set<std::int64_t> uids;
    for (const auto& row : context.fetchValues(request, {"pendingSourceUID"})) {
        ++rowCount;
        if (const auto* uid = std::get_if<std::int64_t>(&row.at(0))) uids.insert(*uid);
    }
    return uids;
}

model::Message insertFromHeader(store::ObjectContext& context, const model::Mailbox& mailbox,
                                const IMAPMessageHeader& header) {
    auto message = model::Message::insert(context);
    message.setUid(header.uid);
    writeFlags(message, header, false, false);
    message.setBccAddresses(header.bccAddresses);
    message.applyHeaderExtras(caseInsensitiveHeaderValue("Reply-To", header.headers), header.headers,
                              !header.identityHeadersNeedReview, true);
    message.setMessageId(header.messageId);
    message.setFromName(header.fromName);
    message.setInReplyTo(header.inReplyTo);
    message.setReferences(header.references);
    message.setSnippet(header.snippet);
    message.setHasAttachments(header.hasAttachments);
    message.setSubject(header.subject);
    message.setFromAddress(header.fromAddress);
    message.setToAddresses(header.toAddresses);
    message.setCcAddresses(header.ccAddresses);
    message.setDate(storeDate(header.date));
    message.setReceivedDate(store::now());
    message.setBodyFetched(false);
    message.setIsEncrypted(false);
    message.setIsSigned(false);
    message.setMailbox(mailbox);
    writeThreadKey(message, header, false);
    return message;
}

// The rows this payload may touch. A full listing judges every row of the
// mailbox; a window only the rows in its UID ranges and the few that every
// window reconsiders (local rows without a UID, queued actions and read
// states). Each of those is its own statement, so each is bounded by an
// index rather than by the size of the mailbox.
std::vector<model::Message> candidateRows(store::ObjectContext& context, const MailboxSyncPayload& payload,
                                          const store::ObjectId& mailboxId, bool deletionsHandledSeparately) {
    const auto inMailbox = Predicate::relationshipIs("mailbox", mailboxId);
    std::vector<model::Message> candidates;
    std::unordered_set<store::ObjectId> seen;
    const auto collect = [&](Predicate predicate, bool checkMailbox) {
        FetchRequest request(std::string(model::Message::entityName), std::move(predicate));
        request.batchSize = 532;
        for (auto* row : context.fetch(request)) {
            if (row->isDeleted() || !seen.insert(row->objectId()).second) continue;
            model::Message message(*row);
            if (checkMailbox) {
                const auto home = message.mailbox();
                if (!home || !(home->object().objectId() == mailboxId)) continue;
            }
            candidates.push_back(std::move(message));
        }
    };
    if (!payload.isPartial && !deletionsHandledSeparately) {
        collect(inMailbox, false);
        return candidates;
    }
    collect(inMailbox && Predicate::compare("uid", Predicate::Op::lessOrEqual, std::int64_t(0)), false);
    if (!payload.headers.empty()) {
        std::vector<store::Value> uids;
        uids.reserve(payload.headers.size());
        for (const auto& header : payload.headers)
            uids.emplace_back(std::int64_t(header.uid));
        collect(inMailbox && Predicate::in("uid", std::move(uids)), false);
    }
    for (const auto& range : payload.fetchedUIDRanges) {
        collect(inMailbox && Predicate::compare("uid", Predicate::Op::greaterOrEqual, range.lower) &&
                    Predicate::compare("uid", Predicate::Op::lessOrEqual, range.upper),
                false);
    }
    // Looked up across the store by their own indexes: a mailbox condition
    // here would lead SQLite to walk the whole mailbox instead.
    collect(model::hasPendingActionPredicate(), true);
    collect(model::hasPendingReadStatePredicate(), true);
    return candidates;
}

} // namespace

bool SyncEngine::isPendingMoveIntoMailbox(const model::Message& message, const model::Mailbox& mailbox) {
    const auto current = message.mailbox();
    return message.isPendingMoveAppliedLocally() && current && *current == mailbox;
}

bool SyncEngine::shouldKeepMissingMessage(const model::Message& message, const model::Mailbox& mailbox) {
    if (message.uid() <= 0 || isPendingMoveIntoMailbox(message, mailbox)) return true;
    if (message.pendingActionStatusRaw() == model::rawValue(model::MessagePendingActionStatus::failed)) return false;
    // By the server's names the action kept: a look-alike mailbox shares
    // this one's path, and its pending actions need nothing kept here.
    const auto action = message.pendingActionRaw();
    if (action == model::rawValue(model::MessagePendingAction::remove)) return message.pendingSourceIs(mailbox);
    if (action == model::rawValue(model::MessagePendingAction::move)) return message.pendingDestinationIs(mailbox);
    return false;
}

std::optional<model::Mailbox> findSyncedMailbox(store::ObjectContext& context, const store::Uuid& accountId,
                                                const std::string& path,
                                                const std::optional<std::string>& serverName) {
    FetchRequest request(std::string(model::Mailbox::entityName),
                         Predicate::equal("account.id", accountId) && Predicate::equal("path", path));
    if (!serverName) request.limit = 1;
    const auto rows = context.fetch(request);
    if (rows.empty()) return std::nullopt;
    if (!serverName) return model::Mailbox(*rows.front());
    std::optional<model::Mailbox> unnamed;
    for (auto* row : rows) {
        model::Mailbox mailbox(*row);
        const auto stored = mailbox.serverName();
        if (stored == serverName) return mailbox;
        if (!stored && !unnamed) unnamed = mailbox;
    }
    return unnamed;
}

std::optional<ContextMailboxSyncApplyResult> SyncEngine::applyPayload(const MailboxSyncPayload& payload,
                                                                      store::ObjectContext& context,
                                                                      bool deletionsHandledSeparately) {
    static const auto logger = foundation::Log::category("sync-engine");
    auto mailbox = findSyncedMailbox(context, payload.accountId, payload.mailboxPath, payload.mailboxServerName);
    if (!mailbox) return std::nullopt;
    const auto mailboxId = mailbox->object().objectId();

    ContextMailboxSyncApplyResult result{*mailbox, {}, {}, {}, 0, 1, 0};
    RemovedSet removed;
    const auto moveOutUIDs =
        pendingMoveOutUIDs(context, payload.accountId, payload.mailboxPath, result.fetchedRowCount);
    FetchRequest cleanupsRequest("RemoteDraftCleanup", Predicate::equal("accountID", payload.accountId) &&
                                                           Predicate::equal("mailboxPath", payload.mailboxPath) &&
                                                           Predicate::equal("stateRaw", std::string("restoring")));
    const auto restoringCleanups = context.fetch(cleanupsRequest);
    result.fetchedRowCount += std::int64_t(restoringCleanups.size());
    const auto receipts = activeReceiptIDs(context, payload.accountId, result.fetchedRowCount);
    const auto pendingRows =
        context.fetch(FetchRequest(std::string(model::Message::entityName),
                                   model::pendingMoveSourcePredicate(payload.accountId, payload.mailboxPath)));
    result.fetchedRowCount += std::int64_t(pendingRows.size());
    const auto pendingFlagged = pendingFlaggedMessageIDs(context, mailboxId, result.fetchedRowCount);

    mailbox->setLastSyncError(std::nullopt);
    mailbox->setLastSyncErrorAt(std::nullopt);
    const auto storedValidity = mailbox->uidValidity();
    const auto serverValidity = widened(payload.status.uidValidity);
    bool wiped = false;
    if (storedValidity && serverValidity && *storedValidity != *serverValidity && !deletionsHandledSeparately) {
        // The server renumbered the mailbox: every stored UID now names some
        // other message, so only rows the server does not back survive.
        FetchRequest serverBacked(std::string(model::Message::entityName),
                                  Predicate::relationshipIs("mailbox", mailboxId) &&
                                      Predicate::compare("uid", Predicate::Op::greater, std::int64_t(0)));
        serverBacked.batchSize = 500;
        for (auto* row : context.fetch(serverBacked)) {
            model::Message message(*row);
            if (!receipts.contains(message.id()) && !isPendingMoveIntoMailbox(message, *mailbox)) {
                removed.remove(context, message);
            }
        }
        wiped = true;
    }
    mailbox->setUidValidity(serverValidity);
    mailbox->setUidNext(widened(payload.nextIncrementalUID));
    mailbox->setBackfillUpperUID(widened(payload.nextBackfillUpperUID));
    mailbox->setMessageCount(payload.status.messageCount);

    std::vector<const IMAPMessageHeader*> live;
    std::unordered_set<std::int64_t> liveUIDs;
    for (const auto& header : payload.headers) {
        if (header.flags.contains(IMAPMessageFlags::deleted)) continue;
        live.push_back(&header);
        liveUIDs.insert(header.uid);
    }

    const auto candidates = candidateRows(context, payload, mailboxId, deletionsHandledSeparately);
    result.candidateMessageCount = std::int64_t(candidates.size());

    const auto localDrafts = localDraftIndex(candidates);

    // One row per UID: a row a mutation receipt still refers to wins, then
    // the newest; the others are copies a crash or a race left behind.
    std::unordered_map<std::int64_t, std::vector<model::Message>> byUID;
    for (const auto& message : candidates) {
        if (message.uid() >= 1 && !isPendingMoveIntoMailbox(message, *mailbox)) {
            byUID[message.uid()].push_back(message);
        }
    }
    std::unordered_map<std::int64_t, model::Message> index;
    for (auto& [uid, group] : byUID) {
        if (group.size() > 1) {
            std::stable_sort(group.begin(), group.end(), [&](const model::Message& a, const model::Message& b) {
                const bool aReceipt = receipts.contains(a.id());
                const bool bReceipt = receipts.contains(b.id());
                if (aReceipt != bReceipt) return aReceipt;
                return a.dateOrDistantPast() > b.dateOrDistantPast();
            });
            logger->error("Duplicate UID {}; keeping newest and removing {} duplicate(s)", uid, group.size() - 1);
            for (std::size_t i = 1; i < group.size(); ++i)
                removed.remove(context, group[i]);
        }
        index.emplace(uid, group.front());
    }

    const auto moveIns = pendingMoveInsByMessageID(candidates, *mailbox);
    std::vector<model::Message> sentCopies;
    for (const auto& message : candidates) {
        if (message.uid() > 0 || !message.isLive()) continue;
        const auto home = message.mailbox();
        if (home && home->path() == payload.mailboxPath && home->specialUse() == model::MailboxType::sent) {
            sentCopies.push_back(message);
        }
    }

    const auto judged = [&](std::int64_t uid) {
        if (!payload.isPartial) return true;
        return std::any_of(payload.fetchedUIDRanges.begin(), payload.fetchedUIDRanges.end(),
                           [&](const UIDRange& range) { return range.lower <= uid && uid <= range.upper; });
    };
    for (const auto& message : candidates) {
        if (!message.isLive() || liveUIDs.contains(message.uid()) || shouldKeepMissingMessage(message, *mailbox)) {
            continue;
        }
        if (judged(message.uid())) {
            index.erase(message.uid());
            removed.remove(context, message);
        }
    }

    std::vector<model::Message> indexed;
    std::vector<model::Message> review;
    std::int64_t unread = 0;
    for (const auto* header : live) {
        if (!header->flags.contains(IMAPMessageFlags::seen)) ++unread;
        if (moveOutUIDs.contains(header->uid)) continue;
        completeDraftRestorations(*header, *mailbox, restoringCleanups, context);
        auto found = index.find(header->uid);
        if (matchServerDraftRevision(*header, *mailbox, localDrafts)) {
            if (found != index.end()) {
                if (found->second.isLive()) removed.remove(context, found->second);
                index.erase(found);
            }
            continue;
        }
        std::optional<model::Message> written;
        const auto moveIn = header->messageId ? moveIns.find(*header->messageId) : moveIns.end();
        if (moveIn != moveIns.end() && found != index.end() && !(found->second == moveIn->second)) {
            // The moved row stands for this message; the row by UID is a
            // stale copy of it.
            removed.remove(context, found->second);
            index.erase(found);
            found = index.end();
        }
        if (found != index.end() && found->second.isLive()) {
            updateFromHeader(found->second, *header, pendingFlagged.contains(found->second.id()));
            written = found->second;
        } else if (moveIn != moveIns.end() && moveIn->second.isLive()) {
            written = moveIn->second;
            rehomeFromHeader(*written, *mailbox, *header, pendingFlagged.contains(written->id()),
                             receipts.contains(written->id()));
        } else if (const auto copy = matchLocalSentCopy(*header, sentCopies)) {
            written = sentCopies[*copy];
            sentCopies.erase(sentCopies.begin() + std::ptrdiff_t(*copy));
            adoptFromHeader(*written, *header);
        } else {
            written = insertFromHeader(context, *mailbox, *header);
            queueRuleEvaluation(context, *written, payload.accountId);
            result.newMessages.push_back(*written);
            if (auto autocrypt = headerValue("Autocrypt", header->headers)) {
                result.autocryptInputs.push_back({std::move(*autocrypt), header->fromAddress});
            }
        }
        markServerDraftSynchronized(*header, *written, *mailbox);
        indexed.push_back(*written);
        if (header->identityHeadersNeedReview) review.push_back(*written);
    }

    const auto counts = model::ConversationIdentifier::indexMessagesBatch(indexed, review, context);
    // Rows withheld from the index above stay out of the join.
    const auto joined = model::ThreadKeyJoin::joinArrivals(result.newMessages, payload.accountId, context);

    if (!payload.isPartial) {
        mailbox->setMessageCount(std::int64_t(live.size()));
        mailbox->setUnreadCount(unread);
    } else {
        mailbox->setUnreadCount(payload.status.unreadCount);
    }
    // A read state the user chose and the server has not confirmed yet.
    std::unordered_map<std::int64_t, bool> serverSeen;
    for (const auto* header : live)
        serverSeen.emplace(header->uid, header->flags.contains(IMAPMessageFlags::seen));
    for (const auto& message : candidates) {
        const auto pending = message.isLive() ? message.pendingReadStateRaw() : std::nullopt;
        const auto seen = serverSeen.find(message.uid());
        if (!pending || seen == serverSeen.end() || seen->second == *pending) continue;
        mailbox->setUnreadCount(*pending ? std::max<std::int64_t>(mailbox->unreadCount() - 1, 0)
                                         : mailbox->unreadCount() + 1);
    }
    applyPendingActionCounts(*mailbox, pendingRows);
    // A sync that found nothing to change leaves the row alone, so it costs
    // no commit.
    if (context.hasChanges()) mailbox->setLastSyncDate(store::now());

    result.fetchRequestCount = 7 + (wiped ? 1 : 0) + counts.fetchCount + joined.fetchCount;
    result.fetchedRowCount += std::int64_t(candidates.size()) + counts.recordCount + joined.recordCount;
    result.removedMessages = std::move(removed.removed);
    return result;
}

} // namespace varek::services
