// Applying one group of rule actions: every message of the group gets its
// change in the store at once (read state, flag, or the local half of a
// move), queued for the server, with its execution record, and loses its
// pending evaluation; all in one transaction, so a failure leaves the group
// as it was.
#include "varek/model/actions/MessageMutationFlag.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/services/rules/RuleEvaluation.h"
#include "varek/services/sync/PendingMessageMutationQueue.h"
#include "varek/store/TransactionalMutation.h"

#include <algorithm>

namespace varek::services {

using model::MessageRuleAction;

namespace {

SyncCoordinatorError invalidMoveDestination() {
    return SyncCoordinatorError(SyncCoordinatorError::Case::invalidMoveDestination);
}

} // namespace

void RuleEvaluation::commitRuleActions(const RuleActionKey& key, const std::vector<RuleActionCandidate>& candidates,
                                       model::RuleExecutionStore& executionStore) {
    const auto context = coordinator_.modelContext.peek();
    const auto queue = coordinator_.messageMutationQueue.peek();
    if (!context || !queue) return;
    for (const auto& candidate : candidates) {
        const auto mailbox = candidate.message.mailbox();
        const auto account = mailbox ? mailbox->account() : std::nullopt;
        if (!account || !account->isEnabled()) throw SyncCoordinatorError(SyncCoordinatorError::Case::accountDisabled);
        if (coordinator_.isAccountRemovalReserved(account->id())) {
            throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);
        }
    }
    store::saveTransactionally(
        *context, [&] { applyRuleActions(candidates, key, *queue, executionStore, *context); }, ruleActionSaver_);
    coordinator_.pendingActions().requestPendingActionProcessing(std::nullopt);
}

void RuleEvaluation::applyRuleActions(const std::vector<RuleActionCandidate>& candidates, const RuleActionKey& key,
                                      PendingMessageMutationQueue& queue, model::RuleExecutionStore& executionStore,
                                      store::ObjectContext& context) {
    for (const auto& candidate : candidates) {
        auto message = candidate.message;
        auto mailbox = message.mailbox();
        const auto account = mailbox ? mailbox->account() : std::nullopt;
        if (!account) throw invalidMoveDestination();
        std::optional<model::Mailbox> destination;
        switch (key.action) {
        case MessageRuleAction::markRead:
        case MessageRuleAction::markUnread: {
            const bool read = key.action == MessageRuleAction::markRead;
            if (message.isRead() == read) break;
            message.setIsRead(read);
            mailbox->setUnreadCount(std::max<std::int64_t>(mailbox->unreadCount() + (read ? -1 : 1), 0));
            queue.enqueue(message, model::MessageMutationFlag::seen(), read);
            message.setPendingReadStateRaw(read);
            break;
        }
        case MessageRuleAction::flag:
        case MessageRuleAction::unflag: {
            const bool flagged = key.action == MessageRuleAction::flag;
            if (message.isFlagged() == flagged) break;
            message.setIsFlagged(flagged);
            queue.enqueue(message, model::MessageMutationFlag::flagged(), flagged);
            break;
        }
        case MessageRuleAction::move:
            if (key.targetMailboxId) destination = coordinator_.fetchMailboxByID(*key.targetMailboxId);
            if (!destination) throw invalidMoveDestination();
            break;
        case MessageRuleAction::junk:
            destination = coordinator_.pendingActions().specialMailbox(*account, model::rawValue(model::MailboxType::junk));
            if (!destination) throw invalidMoveDestination();
            break;
        }
        if (!destination) continue;
        const auto destinationAccount = destination->account();
        if (destination->object().isDeleted() || !destinationAccount ||
            &destinationAccount->object() != &account->object()) {
            throw invalidMoveDestination();
        }
        coordinator_.pendingActions().applyQueuedMove({message}, *destination);
        // Refused by the queued-move rules (already moving, being deleted).
        const auto now = message.mailbox();
        if (!now || &now->object() != &destination->object()) throw invalidMoveDestination();
    }

    std::vector<model::RuleExecutionStore::Completion> completions;
    for (const auto& candidate : candidates) {
        if (candidate.completion) completions.push_back(*candidate.completion);
    }
    executionStore.recordCompletions(completions);
    for (const auto& candidate : candidates) {
        auto* evaluation = candidate.message.object().toOne("pendingRuleEvaluation");
        if (evaluation && !evaluation->isDeleted()) context.deleteObject(*evaluation);
    }
}

} // namespace varek::services
