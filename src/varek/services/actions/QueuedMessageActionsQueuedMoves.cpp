// Queued moves and deletes as the entry points record them: which messages
// can take part, the pending fields, the counters, and the refusal of an
// out-of-range UID.

#include "varek/foundation/VarekError.h"
#include "varek/model/actions/MessagePendingAction.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/services/actions/QueuedMessageActions.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include <map>

namespace varek::services {

namespace {

namespace messageKeys = store::keys::message;

std::optional<store::Uuid> accountID(const model::Mailbox& mailbox) {
    auto account = mailbox.account();
    if (!account) return std::nullopt;
    return account->id();
}

void recordQueuedAction(model::Message& message, MessagePendingAction action, const model::Mailbox& source,
                        const std::optional<model::Mailbox>& destination, store::Date now) {
    message.setPendingActionRaw(std::string(rawValue(action)));
    message.setPendingActionStatusRaw(std::string(model::rawValue(model::MessagePendingActionStatus::queued)));
    message.object().set(messageKeys::pendingActionDate, now);
    message.setPendingSourceMailbox(source);
    message.object().set(messageKeys::pendingSourceUID, message.uid());
    message.setPendingDestinationMailbox(destination);
    message.object().set(messageKeys::pendingError, std::optional<std::string>());
}

// Counts taken out of each source mailbox, applied once per mailbox.
class RemovedCounts {
public:
    void add(const model::Mailbox& mailbox, bool unread) {
        auto& entry = counts_.try_emplace(&mailbox.object(), Entry{mailbox, 0, 0}).first->second;
        ++entry.messages;
        if (unread) ++entry.unread;
    }
    void apply() {
        for (auto& [object, entry] : counts_)
            lowerMailboxCounts(entry.mailbox, entry.messages, entry.unread);
    }

private:
    struct Entry {
        model::Mailbox mailbox;
        std::int64_t messages;
        std::int64_t unread;
    };
    std::map<const store::ManagedObject*, Entry> counts_;
};

} // namespace

std::optional<QueuedMessageActions::QueuedMoveCandidate>
QueuedMessageActions::queueMove(const model::Message& message, const model::Mailbox& destination) {
    auto source = message.mailbox();
    if (!source) return std::nullopt;
    if (source->id() == destination.id()) return std::nullopt;
    if (accountID(*source) != accountID(destination)) return std::nullopt;
    if (isPendingMoveOrDelete(message.pendingActionRaw())) return std::nullopt;
    if (message.uid() > largestIMAPUID) {
        rejectActionWithInvalidUID(message, false, *source, destination);
        return std::nullopt;
    }
    return QueuedMoveCandidate{message, *source, !message.isRead()};
}

void QueuedMessageActions::rejectActionWithInvalidUID(model::Message message, bool isDelete,
                                                      model::Mailbox sourceMailbox,
                                                      const std::optional<model::Mailbox>& destination) {
    const foundation::VarekError error(foundation::VarekError::Domain::imap, foundation::VarekError::Code::invalidData,
                                       "Message has an invalid IMAP UID and cannot be changed.");
    const std::string description = error.what();
    message.setPendingActionRaw(
        std::string(rawValue(isDelete ? MessagePendingAction::remove : MessagePendingAction::move)));
    message.setPendingActionStatusRaw(std::string(model::rawValue(model::MessagePendingActionStatus::failed)));
    message.object().set(messageKeys::pendingActionDate, core_.now());
    message.setPendingSourceMailbox(sourceMailbox);
    message.object().set(messageKeys::pendingSourceUID, message.uid());
    message.setPendingDestinationMailbox(destination);
    message.object().set(messageKeys::pendingError, description);
    core_.lastError.set(std::make_exception_ptr(error));
    sourceMailbox.setLastSyncError(description);
    sourceMailbox.setLastSyncErrorAt(core_.now());
    core_.logger()->error("Refused a message action with an out-of-range IMAP UID");
}

void QueuedMessageActions::applyQueuedMove(const std::vector<model::Message>& messages,
                                           const model::Mailbox& destination) {
    std::vector<QueuedMoveCandidate> candidates;
    for (const auto& message : messages) {
        if (auto candidate = queueMove(message, destination)) candidates.push_back(std::move(*candidate));
    }
    if (candidates.empty()) return;
    RemovedCounts removed;
    std::int64_t moved = 0;
    std::int64_t movedUnread = 0;
    for (auto& candidate : candidates) {
        auto& message = candidate.message;
        removePendingRuleEvaluation(message);
        if (message.uid() < 1) {
            // A message only this device knows moves without the server.
            clearPendingAction(message);
        } else {
            recordQueuedAction(message, MessagePendingAction::move, candidate.sourceMailbox, destination, core_.now());
        }
        message.object().set(messageKeys::pendingError, std::optional<std::string>());
        message.setMailbox(destination);
        removed.add(candidate.sourceMailbox, candidate.wasUnread);
        ++moved;
        if (candidate.wasUnread) ++movedUnread;
    }
    removed.apply();
    model::Mailbox target = destination;
    raiseMailboxCounts(target, moved, movedUnread);
}

LocalPendingActionCompletion QueuedMessageActions::queueDelete(const std::vector<model::Message>& messages) {
    struct Selected {
        model::Message message;
        model::Mailbox mailbox;
        bool wasUnread;
    };
    std::vector<Selected> selected;
    for (const auto& message : messages) {
        auto mailbox = message.mailbox();
        if (!mailbox || isPendingMoveOrDelete(message.pendingActionRaw())) continue;
        if (message.uid() > largestIMAPUID) {
            rejectActionWithInvalidUID(message, true, *mailbox, std::nullopt);
            continue;
        }
        selected.push_back({message, *mailbox, !message.isRead()});
    }
    LocalPendingActionCompletion deleted;
    RemovedCounts removed;
    for (auto& [message, mailbox, wasUnread] : selected) {
        removePendingRuleEvaluation(message);
        removed.add(mailbox, wasUnread);
        if (message.uid() < 1) {
            auto account = mailbox.account();
            if (account && account->isLocalArchive()) {
                deleted.localArchiveArtifacts.push_back({account->id(), message.id()});
            } else if (message.isDraft()) {
                deleted.deletedDraftIDs.push_back(message.id());
            }
            deleted.deletedMessageIDs.push_back(message.id());
            message.object().context()->deleteObject(message.object());
        } else {
            // The message stays in its mailbox until the server confirms.
            recordQueuedAction(message, MessagePendingAction::remove, mailbox, std::nullopt, core_.now());
        }
    }
    removed.apply();
    return deleted;
}

void QueuedMessageActions::cleanUpDeletedMessageFiles(const std::vector<store::Uuid>& draftIDs,
                                                      const std::vector<LocalArchiveMessageArtifact>& artifacts) {
    const auto& cleaner = deletedMessageFilesCleaner.peek();
    if (!cleaner) return;
    try {
        cleaner(draftIDs, artifacts, core_.localArchiveRootDirectory());
    } catch (const std::exception& error) {
        core_.logger()->error("Failed to remove local draft attachment files: {}", error.what());
    }
}

} // namespace varek::services
