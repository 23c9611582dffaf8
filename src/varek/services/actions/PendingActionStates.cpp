#include "varek/services/actions/PendingActionStates.h"

#include "varek/foundation/Localization.h"
#include "varek/model/actions/MessagePendingAction.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/services/sync/PendingMessageMutationQueue.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include <algorithm>

namespace varek::services {

namespace receiptKeys = store::keys::messageMutationReceipt;
namespace messageKeys = store::keys::message;
using model::MessagePendingActionStatus;

std::string_view rawValue(MessageMutationMethod method) {
    switch (method) {
    case MessageMutationMethod::nativeMove: return "nativeMove";
    case MessageMutationMethod::copyStoreExpunge: return "copyStoreExpunge";
    case MessageMutationMethod::copyStoreDeferredExpunge: return "copyStoreDeferredExpunge";
    case MessageMutationMethod::deleteStoreExpunge: return "deleteStoreExpunge";
    case MessageMutationMethod::deleteStoreDeferredExpunge: return "deleteStoreDeferredExpunge";
    }
    return "nativeMove";
}

MessageMutationPlan messageMutationPlan(MessagePendingAction action, bool supportsMove, bool supportsUIDPlus) {
    using Command = IMAPMessageMutationCommand;
    if (action == MessagePendingAction::remove) {
        return {supportsUIDPlus ? MessageMutationMethod::deleteStoreExpunge
                                : MessageMutationMethod::deleteStoreDeferredExpunge,
                Command::storeDeleted};
    }
    if (supportsMove) return {MessageMutationMethod::nativeMove, Command::nativeMove};
    return {supportsUIDPlus ? MessageMutationMethod::copyStoreExpunge : MessageMutationMethod::copyStoreDeferredExpunge,
            Command::copy};
}

std::string messageActionNeedsReviewText() {
    return foundation::Localization::text("sync.error.message_action_needs_review",
                                          "Varek could not safely determine whether this server action completed. "
                                          "Sync the account and review the message before retrying.");
}

bool hasPendingRuleEvaluation(const model::Message& message) {
    return model::isLive(message.object().toOne("pendingRuleEvaluation"));
}

void removePendingRuleEvaluation(const model::Message& message) {
    store::ManagedObject* evaluation = message.object().toOne("pendingRuleEvaluation");
    if (model::isLive(evaluation)) evaluation->context()->deleteObject(*evaluation);
}

void lowerMailboxCounts(model::Mailbox& mailbox, std::int64_t messages, std::int64_t unread) {
    if (messages != 0) mailbox.setMessageCount(std::max<std::int64_t>(mailbox.messageCount() - messages, 0));
    if (unread != 0) mailbox.setUnreadCount(std::max<std::int64_t>(mailbox.unreadCount() - unread, 0));
}

void raiseMailboxCounts(model::Mailbox& mailbox, std::int64_t messages, std::int64_t unread) {
    if (messages != 0) mailbox.setMessageCount(mailbox.messageCount() + messages);
    if (unread != 0) mailbox.setUnreadCount(mailbox.unreadCount() + unread);
}

void clearPendingAction(model::Message& message) {
    message.setPendingActionRaw(std::nullopt);
    message.setPendingActionStatusRaw(std::nullopt);
    message.object().set(messageKeys::pendingActionDate, std::optional<store::Date>());
    message.setPendingSourceMailboxPath(std::nullopt);
    message.setPendingDestinationMailboxPath(std::nullopt);
    message.object().set(messageKeys::pendingSourceUID, std::optional<std::int64_t>());
    message.object().set(messageKeys::pendingError, std::optional<std::string>());
}

namespace {

void setStatus(model::Message& message, MessagePendingActionStatus status, std::optional<std::string> error) {
    message.setPendingActionStatusRaw(std::string(model::rawValue(status)));
    message.object().set(messageKeys::pendingError, std::move(error));
}

model::MessageMutationCommand receiptCommand(IMAPMessageMutationCommand command) {
    switch (command) {
    case IMAPMessageMutationCommand::nativeMove: return model::MessageMutationCommand::nativeMove;
    case IMAPMessageMutationCommand::copy: return model::MessageMutationCommand::copy;
    case IMAPMessageMutationCommand::storeDeleted: return model::MessageMutationCommand::storeDeleted;
    case IMAPMessageMutationCommand::uidExpunge: return model::MessageMutationCommand::uidExpunge;
    }
    return model::MessageMutationCommand::storeDeleted;
}

std::optional<std::int64_t> widened(std::optional<std::uint32_t> value) {
    if (!value) return std::nullopt;
    return std::int64_t(*value);
}

} // namespace

void reapplyFailedActionLocally(model::Message& message, model::Mailbox& source,
                                const std::optional<model::Mailbox>& destination) {
    if (message.pendingActionStatusRaw() != model::rawValue(MessagePendingActionStatus::failed)) return;
    const std::int64_t unread = message.isRead() ? 0 : 1;
    lowerMailboxCounts(source, 1, unread);
    if (messagePendingActionFromRawValue(message.pendingActionRaw()) == MessagePendingAction::move && destination) {
        model::Mailbox target = *destination;
        raiseMailboxCounts(target, 1, unread);
        message.setMailbox(target);
    }
}

model::MessageMutationReceipt createMutationCheckpoint(const MutationClock& now, model::Message& message,
                                                       model::Mailbox& source,
                                                       const std::optional<model::Mailbox>& destination,
                                                       const model::EmailAccount& account, MessagePendingAction action,
                                                       MessageMutationMethod method,
                                                       IMAPMessageMutationCommand firstCommand,
                                                       const IMAPMessageMutationObservation& observation,
                                                       store::ObjectContext& context) {
    reapplyFailedActionLocally(message, source, destination);
    const store::Date date = now();
    auto receipt = model::MessageMutationReceipt::receiptForMessage(message.id(), context);
    if (!receipt) {
        auto sourceUID = model::storedUID(message.object().optional(messageKeys::pendingSourceUID));
        if (!sourceUID) {
            throw IMAPMessageMutationError::definitivelyRejected(firstCommand,
                                                                 "The local pending action has no valid source UID.");
        }
        receipt = model::MessageMutationReceipt::insert(context);
        auto& row = receipt->object();
        row.set(receiptKeys::messageID, message.id());
        row.set(receiptKeys::accountID, account.id());
        row.set(receiptKeys::actionRaw, std::string(rawValue(action)));
        row.set(receiptKeys::statusRaw, std::string(receiptStatusActive));
        row.set(receiptKeys::methodRaw, std::string(rawValue(method)));
        row.set(receiptKeys::stageRaw, std::string(ostrel::imap::rawValue(ostrel::imap::MessageMoveStage::preCommand)));
        row.set(receiptKeys::commandRaw, std::string(rawValue(firstCommand)));
        row.set(receiptKeys::sourceMailboxID, source.id());
        row.set(receiptKeys::sourceMailboxPath, source.path());
        row.set(receiptKeys::sourceMailboxServerName, source.serverName());
        row.set(receiptKeys::sourceUIDValidityRaw, widened(observation.sourceUIDValidity));
        row.set(receiptKeys::sourceUID, std::int64_t(*sourceUID));
        if (destination) {
            row.set(receiptKeys::destinationMailboxID, destination->id());
            row.set(receiptKeys::destinationMailboxPath, destination->path());
            row.set(receiptKeys::destinationMailboxServerName, destination->serverName());
        }
        row.set(receiptKeys::normalizedMessageID, normalizedMessageID(message.messageId()));
        row.set(receiptKeys::destinationBaselineUIDValidityRaw, widened(observation.destinationUIDValidity));
        receipt->setDestinationBaselineUIDs(std::set<std::uint32_t>(observation.destinationCandidateUIDs.begin(),
                                                                    observation.destinationCandidateUIDs.end()));
        row.set(receiptKeys::attemptCount, std::int64_t(0));
        row.set(receiptKeys::createdAt, date);
        row.set(receiptKeys::updatedAt, date);
    }
    setStatus(message, MessagePendingActionStatus::processing, std::nullopt);
    return *receipt;
}

namespace {

std::optional<std::string> serverNameOfRow(const std::optional<store::Uuid>& mailboxID, const std::string& path,
                                           store::ObjectContext& context) {
    if (!mailboxID) return std::nullopt;
    store::FetchRequest request(std::string(model::Mailbox::entityName), store::Predicate::equal("id", *mailboxID));
    request.limit = 1;
    const auto rows = context.fetch(request);
    if (rows.empty()) return std::nullopt;
    const model::Mailbox mailbox(*rows.front());
    // A row renamed since the receipt was written names another path now.
    if (!mailbox.isLive() || mailbox.path() != path) return std::nullopt;
    return mailbox.serverName();
}

} // namespace

IMAPMailboxAddress receiptSourceMailbox(const model::MessageMutationReceipt& receipt, store::ObjectContext& context) {
    auto& row = receipt.object();
    auto path = model::requiredText(row, receiptKeys::sourceMailboxPath);
    auto serverName = row.optional(receiptKeys::sourceMailboxServerName);
    if (!serverName) serverName = serverNameOfRow(row.optional(receiptKeys::sourceMailboxID), path, context);
    return {std::move(path), std::move(serverName)};
}

std::optional<IMAPMailboxAddress> receiptDestinationMailbox(const model::MessageMutationReceipt& receipt,
                                                            store::ObjectContext& context) {
    auto& row = receipt.object();
    auto path = row.optional(receiptKeys::destinationMailboxPath);
    if (!path) return std::nullopt;
    auto serverName = row.optional(receiptKeys::destinationMailboxServerName);
    if (!serverName) serverName = serverNameOfRow(row.optional(receiptKeys::destinationMailboxID), *path, context);
    return IMAPMailboxAddress(std::move(*path), std::move(serverName));
}

std::optional<IMAPMessageMutationObservationRequest>
receiptObservationRequest(const model::MessageMutationReceipt& receipt, store::ObjectContext& context) {
    auto request = receipt.observationRequest();
    if (!request) return std::nullopt;
    request->sourceMailboxServerName = receiptSourceMailbox(receipt, context).serverName;
    if (const auto destination = receiptDestinationMailbox(receipt, context))
        request->destinationMailboxServerName = destination->serverName;
    return request;
}

void recordCommandCheckpoint(model::MessageMutationReceipt& receipt, IMAPMessageMutationCommand command,
                             const MutationClock& now, model::Message& message) {
    receipt.recordStage(receiptCommand(command), now());
    setStatus(message, MessagePendingActionStatus::processing, std::nullopt);
}

void recordMutationStage(model::MessageMutationReceipt& receipt, ostrel::imap::MessageMoveStage stage,
                         std::optional<std::uint32_t> destinationUIDValidity,
                         const std::optional<std::vector<IMAPUIDMapping>>& mappings, const MutationClock& now) {
    auto& row = receipt.object();
    row.set(receiptKeys::stageRaw, std::string(ostrel::imap::rawValue(stage)));
    row.set(receiptKeys::certaintyRaw, std::optional<std::string>());
    row.set(receiptKeys::updatedAt, now());
    row.set(receiptKeys::lastErrorCodeRaw, std::optional<std::string>());
    if (!mappings) return;
    row.set(receiptKeys::destinationUIDValidityRaw, widened(destinationUIDValidity));
    std::optional<std::int64_t> destinationUID;
    if (auto sourceUID = model::storedUIDValidity(row.optional(receiptKeys::sourceUID))) {
        auto match = std::find_if(mappings->begin(), mappings->end(),
                                  [&](const IMAPUIDMapping& mapping) { return mapping.sourceUID == *sourceUID; });
        if (match != mappings->end()) destinationUID = match->destinationUID;
    }
    row.set(receiptKeys::destinationUIDRaw, destinationUID);
}

void recordUnknownMutationOutcome(model::MessageMutationReceipt& receipt, IMAPMessageMutationCommand command,
                                  const MutationClock& now, model::Message& message, const std::string& text,
                                  model::EmailAccount& account) {
    auto& row = receipt.object();
    const std::string unknown(ostrel::imap::rawValue(ostrel::imap::MessageMoveStage::responseUnknown));
    row.set(receiptKeys::stageRaw, unknown);
    row.set(receiptKeys::certaintyRaw, unknown);
    row.set(receiptKeys::updatedAt, now());
    row.set(receiptKeys::lastErrorCodeRaw, std::string(rawValue(command)));
    setStatus(message, MessagePendingActionStatus::processing, text);
    account.setSyncError(text);
}

void finalizeMessageMutation(model::EmailAccount& account, model::MessageMutationReceipt& receipt,
                             model::Message& message, store::ObjectContext& context) {
    account.setSyncError(std::nullopt);
    auto& row = receipt.object();
    if (messagePendingActionFromRawValue(row.optional(receiptKeys::actionRaw)) != MessagePendingAction::move) {
        context.deleteObject(message.object());
    } else {
        auto destinationUID = model::storedUIDValidity(row.optional(receiptKeys::destinationUIDRaw));
        const auto mailbox = message.mailbox();
        const auto destinationPath = row.optional(receiptKeys::destinationMailboxPath);
        if (destinationUID && std::int64_t(*destinationUID) == message.uid() && mailbox && destinationPath &&
            mailbox->isNamed(*destinationPath, row.optional(receiptKeys::destinationMailboxServerName))) {
            clearPendingAction(message);
        } else {
            setStatus(message, MessagePendingActionStatus::awaitingSync, std::nullopt);
        }
    }
    context.deleteObject(row);
}

void markMutationNeedsReview(model::MessageMutationReceipt& receipt, std::string_view code, const MutationClock& now,
                             model::Message& message, const std::string& text, model::EmailAccount& account) {
    auto& row = receipt.object();
    row.set(receiptKeys::statusRaw, std::string(receiptStatusNeedsReview));
    row.set(receiptKeys::updatedAt, now());
    row.set(receiptKeys::lastErrorCodeRaw, std::string(code));
    setStatus(message, MessagePendingActionStatus::failed, text);
    account.setSyncError(text);
}

void rollBackMessageAction(model::MessageMutationReceipt& receipt, model::Message& message,
                           const std::optional<model::Mailbox>& source,
                           const std::optional<model::Mailbox>& destination, const std::string& text,
                           model::EmailAccount& account, store::ObjectContext& context) {
    const std::int64_t unread = message.isRead() ? 0 : 1;
    if (source) {
        model::Mailbox mailbox = *source;
        raiseMailboxCounts(mailbox, 1, unread);
    }
    if (messagePendingActionFromRawValue(receipt.object().optional(receiptKeys::actionRaw)) ==
            MessagePendingAction::move &&
        destination) {
        model::Mailbox mailbox = *destination;
        lowerMailboxCounts(mailbox, 1, unread);
        if (source) message.setMailbox(*source);
    }
    setStatus(message, MessagePendingActionStatus::failed, text);
    account.setSyncError(text);
    context.deleteObject(receipt.object());
}

ResumeDecision decideResume(const IMAPMessageMutationObservation& seen, bool isMove,
                            IMAPMessageMutationCommand command, bool copyAccepted, bool supportsUIDPlus) {
    using Command = IMAPMessageMutationCommand;
    using Accepted = ResumeDecision::Accepted;
    using Continue = ResumeDecision::Continue;
    using Review = ResumeDecision::Review;
    const auto review = [](std::string_view code) { return ResumeDecision{Review{code}}; };
    const auto next = [](Command next) { return ResumeDecision{Continue{next}}; };
    const ResumeDecision accepted{Accepted{}};

    if (!seen.sourceEpochMatches) return review("sourceUIDValidityChanged");
    if (seen.sourceExists && !seen.sourceMessageIDMatches.value_or(true)) return review("sourceIdentityChanged");
    if (isMove) {
        if (!seen.destinationEpochMatches) return review("destinationUIDValidityChanged");
        if (seen.destinationSearchWasAmbiguous) return review("destinationIdentityAmbiguous");
    }
    const bool oneCandidate = seen.destinationCandidateUIDs.size() == 1;
    switch (command) {
    case Command::nativeMove:
        if (seen.sourceExists) return oneCandidate ? review("nativeMoveStateDiverged") : next(Command::nativeMove);
        return oneCandidate ? accepted : review("nativeMoveStateDiverged");
    case Command::copy:
        if (oneCandidate) return seen.sourceExists ? next(Command::storeDeleted) : accepted;
        // A copy the server accepted is never sent twice.
        if (seen.sourceExists && !copyAccepted) return next(Command::copy);
        return review("copyAcceptanceCouldNotBeLocated");
    case Command::storeDeleted:
    case Command::uidExpunge:
        if (!seen.sourceExists) return (!isMove || oneCandidate) ? accepted : review("destinationCopyMissing");
        if (command == Command::storeDeleted) {
            if (!seen.sourceIsDeleted) return next(Command::storeDeleted);
            return supportsUIDPlus ? next(Command::uidExpunge) : accepted;
        }
        return seen.sourceIsDeleted ? next(Command::uidExpunge) : review("deletedFlagWasRemoved");
    }
    return review("sourceIdentityChanged");
}

bool isEligibleForPendingActionProcessing(
    const model::Message& message, const std::unordered_set<store::ObjectId>& excluded,
    const std::unordered_map<store::Uuid, model::MessageMutationReceipt>& receiptsByMessageID) {
    if (excluded.contains(message.object().objectId())) return false;
    // Flag changes reach the server before a move or delete of the message.
    for (store::ManagedObject* row : message.object().toMany("pendingMutations")) {
        if (!model::isLive(row)) continue;
        if (PendingMessageMutation(*row).stateRaw() != rawValue(PendingMessageMutationState::needsReview))
            return false;
    }
    auto receipt = receiptsByMessageID.find(message.id());
    const bool hasReceipt = receipt != receiptsByMessageID.end();
    if (hasReceipt && receipt->second.object().optional(receiptKeys::statusRaw) == receiptStatusNeedsReview)
        return false;
    switch (model::messagePendingActionStatusFromRawValue(message.pendingActionStatusRaw().value_or(""))
                .value_or(MessagePendingActionStatus::failed)) {
    case MessagePendingActionStatus::queued: return true;
    case MessagePendingActionStatus::processing: return hasReceipt;
    case MessagePendingActionStatus::awaitingSync: return false;
    case MessagePendingActionStatus::failed: return true;
    }
    return true;
}

} // namespace varek::services
