// The pending actions a run settles before it talks to any server: legacy
// "processing" actions without a receipt, actions of messages that never
// reached a server, and actions whose pending fields are incomplete or name
// one of several look-alike mailboxes without the server's name.
#include "varek/foundation/VarekError.h"
#include "varek/model/actions/MessageMutationReceipt.h"
#include "varek/model/actions/MessagePendingAction.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/services/actions/PendingActionCleanup.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/services/actions/QueuedMessageActions.h"
#include "varek/services/imap/IMAPMutationOutcomes.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/persistence/MailEntityKeys.h"

namespace varek::services {

namespace {

namespace messageKeys = store::keys::message;
namespace receiptKeys = store::keys::messageMutationReceipt;
constexpr std::string_view legacyOutcomeUnknown = "legacyProcessingOutcomeUnknown";

std::optional<std::int64_t> widenedValue(std::optional<std::uint32_t> value) {
    if (!value) return std::nullopt;
    return std::int64_t(*value);
}

std::optional<std::uint32_t> pendingSourceUID(const model::Message& message) {
    return model::storedUID(message.object().optional(messageKeys::pendingSourceUID));
}

void setFailed(model::Message& message, const std::string& text) {
    message.setPendingActionStatusRaw(std::string(model::rawValue(model::MessagePendingActionStatus::failed)));
    message.object().set(messageKeys::pendingError, text);
}

// The receipt a legacy action would have had, written now so that it parks
// the action for review like any other.
model::MessageMutationReceipt insertLegacyReceipt(model::Message& message, const model::EmailAccount& account,
                                                  MessagePendingAction action, const model::Mailbox& source,
                                                  std::uint32_t sourceUID,
                                                  const std::optional<model::Mailbox>& destination, store::Date date,
                                                  store::ObjectContext& context) {
    const bool move = action == MessagePendingAction::move;
    auto receipt = model::MessageMutationReceipt::insert(context);
    auto& row = receipt.object();
    row.set(receiptKeys::messageID, message.id());
    row.set(receiptKeys::accountID, account.id());
    row.set(receiptKeys::actionRaw, std::string(rawValue(action)));
    row.set(receiptKeys::statusRaw, std::string(receiptStatusActive));
    row.set(receiptKeys::methodRaw, std::string(rawValue(move ? MessageMutationMethod::copyStoreExpunge
                                                              : MessageMutationMethod::deleteStoreExpunge)));
    row.set(receiptKeys::stageRaw, std::string(ostrel::imap::rawValue(ostrel::imap::MessageMoveStage::preCommand)));
    row.set(receiptKeys::commandRaw,
            std::string(rawValue(move ? IMAPMessageMutationCommand::copy : IMAPMessageMutationCommand::storeDeleted)));
    row.set(receiptKeys::sourceMailboxID, source.id());
    row.set(receiptKeys::sourceMailboxPath, source.path());
    row.set(receiptKeys::sourceMailboxServerName, source.serverName());
    row.set(receiptKeys::sourceUIDValidityRaw, widenedValue(model::storedUIDValidity(source.uidValidity())));
    row.set(receiptKeys::sourceUID, std::int64_t(sourceUID));
    if (destination) {
        row.set(receiptKeys::destinationMailboxID, destination->id());
        row.set(receiptKeys::destinationMailboxPath, destination->path());
        row.set(receiptKeys::destinationMailboxServerName, destination->serverName());
    }
    row.set(receiptKeys::normalizedMessageID, normalizedMessageID(message.messageId()));
    row.set(receiptKeys::destinationBaselineUIDValidityRaw,
            destination ? widenedValue(model::storedUIDValidity(destination->uidValidity())) : std::nullopt);
    receipt.setDestinationBaselineUIDs({});
    row.set(receiptKeys::attemptCount, std::int64_t(0));
    row.set(receiptKeys::createdAt, date);
    row.set(receiptKeys::updatedAt, date);
    return receipt;
}

} // namespace

void QueuedMessageActions::quarantineLegacyProcessingActions(const std::vector<model::Message>& messages,
                                                             store::ObjectContext& context) {
    for (const auto& message : messages)
        quarantineLegacyProcessingAction(message, context);
}

void QueuedMessageActions::quarantineLegacyProcessingAction(model::Message message, store::ObjectContext& context) {
    if (!message.isLive() || message.object().context() != &context) return;
    const auto mailbox = message.mailbox();
    auto account = mailbox ? mailbox->account() : std::nullopt;
    const auto sourcePath = message.pendingSourceMailboxPath();
    auto source = account && sourcePath ? core_.fetchMailboxByPath(account->id(), *sourcePath,
                                                                    message.pendingSourceMailboxServerName())
                                        : std::nullopt;
    const auto sourceUID = pendingSourceUID(message);
    const auto action = messagePendingActionFromRawValue(message.pendingActionRaw());
    if (!account || !source || !sourceUID || !action) {
        rejectIncompletePendingAction(message);
        return;
    }
    const auto destinationPath = message.pendingDestinationMailboxPath();
    auto destination = destinationPath ? core_.fetchMailboxByPath(account->id(), *destinationPath,
                                                                  message.pendingDestinationMailboxServerName())
                                       : std::nullopt;

    auto receipt = model::MessageMutationReceipt::receiptForMessage(message.id(), context);
    if (!receipt) {
        receipt =
            insertLegacyReceipt(message, *account, *action, *source, *sourceUID, destination, core_.now(), context);
    }

    // What happened on the server is unknown: the message goes back where
    // the user last saw it before the action, and waits for review.
    const std::int64_t unread = message.isRead() ? 0 : 1;
    raiseMailboxCounts(*source, 1, unread);
    if (*action == MessagePendingAction::move && destination) {
        lowerMailboxCounts(*destination, 1, unread);
        message.setMailbox(*source);
    }
    markMutationNeedsReview(*receipt, legacyOutcomeUnknown, core_.clock(), message, messageActionNeedsReviewText(),
                            *account);
}

LocalPendingActionCompletion
QueuedMessageActions::completeLocalPendingActions(const std::vector<model::Message>& messages,
                                                  store::ObjectContext& context) {
    LocalPendingActionCompletion completion;
    for (auto message : messages) {
        if (!message.isLive() || message.object().context() != &context) continue;
        const auto action = messagePendingActionFromRawValue(message.pendingActionRaw());
        if (action == MessagePendingAction::move) {
            // The message already sits in its destination.
            clearPendingAction(message);
        } else if (action == MessagePendingAction::remove) {
            const auto mailbox = message.mailbox();
            const auto account = mailbox ? mailbox->account() : std::nullopt;
            if (account && account->isLocalArchive()) {
                completion.localArchiveArtifacts.push_back({account->id(), message.id()});
            } else if (message.isDraft()) {
                completion.deletedDraftIDs.push_back(message.id());
            }
            completion.deletedMessageIDs.push_back(message.id());
            context.deleteObject(message.object());
        }
    }
    return completion;
}

bool QueuedMessageActions::isIncompletePendingAction(const model::Message& message) {
    const auto mailbox = message.mailbox();
    if (!mailbox || !mailbox->account() || !pendingSourceUID(message)) return true;
    const auto source = message.pendingSourceMailboxPath();
    if (!source || source->empty()) return true;
    const auto action = messagePendingActionFromRawValue(message.pendingActionRaw());
    if (action == MessagePendingAction::remove) return false;
    const auto destination = message.pendingDestinationMailboxPath();
    return !(action == MessagePendingAction::move && destination && !destination->empty());
}

void QueuedMessageActions::rejectIncompletePendingActions(const std::vector<model::Message>& messages) {
    for (const auto& message : messages)
        rejectIncompletePendingAction(message);
}

void QueuedMessageActions::rejectIncompletePendingAction(model::Message message) {
    if (!message.isLive()) return;
    if (message.pendingActionStatusRaw() == model::rawValue(model::MessagePendingActionStatus::failed)) return;
    const bool ambiguous = hasAmbiguousPendingMailbox(message);
    if (ambiguous) {
        core_.logger()->error("Rejected a queued IMAP action naming one of several look-alike mailboxes for message {}",
                              message.id().toString());
    } else {
        core_.logger()->error("Rejected an incomplete queued IMAP action for message {}", message.id().toString());
    }
    const SyncCoordinatorError ambiguity(SyncCoordinatorError::Case::ambiguousMailbox);
    const foundation::VarekError invalid(foundation::VarekError::Domain::imap,
                                         foundation::VarekError::Code::invalidData);
    const std::string text = ambiguous ? ambiguity.what() : invalid.what();
    const auto failure = ambiguous ? std::make_exception_ptr(ambiguity) : std::make_exception_ptr(invalid);
    if (auto mailbox = message.mailbox()) {
        const std::int64_t unread = message.isRead() ? 0 : 1;
        const auto action = messagePendingActionFromRawValue(message.pendingActionRaw());
        if (action == MessagePendingAction::remove) {
            raiseMailboxCounts(*mailbox, 1, unread);
        } else if (action == MessagePendingAction::move) {
            const auto sourcePath = message.pendingSourceMailboxPath();
            const auto account = mailbox->account();
            if (sourcePath && account) {
                if (auto source = core_.fetchMailboxByPath(account->id(), *sourcePath,
                                                           message.pendingSourceMailboxServerName())) {
                    lowerMailboxCounts(*mailbox, 1, unread);
                    raiseMailboxCounts(*source, 1, unread);
                    message.setMailbox(*source);
                }
            }
        }
        mailbox->setLastSyncError(text);
        mailbox->setLastSyncErrorAt(core_.now());
    }
    setFailed(message, text);
    core_.lastError.set(failure);
}

bool QueuedMessageActions::hasAmbiguousPendingMailbox(const model::Message& message) const {
    const auto mailbox = message.mailbox();
    const auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account) return false;
    const auto ambiguous = [&](const std::optional<std::string>& path, const std::optional<std::string>& serverName) {
        return path && !serverName && core_.isAmbiguousMailboxPath(account->id(), *path);
    };
    if (ambiguous(message.pendingSourceMailboxPath(), message.pendingSourceMailboxServerName())) return true;
    return messagePendingActionFromRawValue(message.pendingActionRaw()) == MessagePendingAction::move &&
           ambiguous(message.pendingDestinationMailboxPath(), message.pendingDestinationMailboxServerName());
}

void QueuedMessageActions::recordPendingActionConnectionError(model::EmailAccount account,
                                                              const std::exception_ptr& error) {
    account.setSyncError(foundation::describeError(error));
}

} // namespace varek::services
