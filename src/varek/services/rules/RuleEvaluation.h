#pragma once
// Rules act on new mail after it is stored, never inside a sync: each
// message they may touch has a durable pending evaluation, which runs right
// after the message is stored, in the due sweep of every sync, and on the
// user's retry. A run claims its messages in ruleEvaluationsInFlight and
// leases their accounts for its whole length.
//
// Owned by the coordinator it works over and reached through its rules();
// every member runs on the main thread.
#include "varek/foundation/Observable.h"
#include "varek/model/rules/MessageRule.h"
#include "varek/model/rules/PendingRuleEvaluation.h"
#include "varek/model/rules/RuleExecutionStore.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/TransactionalMutation.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varek::services {

class RuleEvaluation : public SyncRuleTriggers {
public:
    struct Dependencies {
        // The save of each group of rule actions.
        store::ContextSaver ruleActionSaver = store::defaultContextSaver;
    };

    RuleEvaluation(SyncCoordinator& coordinator, Dependencies dependencies);
    RuleEvaluation(const RuleEvaluation&) = delete;
    RuleEvaluation& operator=(const RuleEvaluation&) = delete;

    // The key under which matched messages are gathered so that each
    // distinct action is carried out once for all of them.
    struct RuleActionKey {
        model::MessageRuleAction action = model::MessageRuleAction::move;
        std::optional<store::Uuid> targetMailboxId;

        friend bool operator==(const RuleActionKey&, const RuleActionKey&) = default;
    };
    // One matched message of such a group.
    struct RuleActionCandidate {
        model::Message message;
        // The execution record written once the action is applied; none for a
        // blocked sender's junk move, which no rule asked for.
        std::optional<model::RuleExecutionStore::Completion> completion;
    };
    struct RuleBatchOutcome {
        bool configurationChanged = false;
        bool succeeded = true;
    };
    using RuleEvaluationCandidates = std::map<store::Uuid, model::PendingRuleEvaluation>;
    using RuleEvaluationAttempts = std::map<store::Uuid, std::int64_t>;
    static constexpr std::int64_t ruleEvaluationBatchLimit = 100;

    // Messages held by a running rule evaluation.
    foundation::Observable<std::set<store::Uuid>, foundation::NeverEqual> ruleEvaluationsInFlight;

    // The senders whose mail goes to Junk, in the comparison form that
    // normalizedSenderAddress gives a sender's text. Unset: the sender
    // preferences stored in the main context, as the user set them.
    struct RuleSenderPreferences {
        std::function<std::set<std::string>(store::ObjectContext&)> junkMovingBlockedSenders;
        std::function<std::optional<std::string>(const std::string&)> normalizedSenderAddress;
    };
    RuleSenderPreferences ruleSenderPreferences;

    const store::ContextSaver& ruleActionSaver() const { return ruleActionSaver_; }

    // The body of the task the new-message dispatch starts for freshly
    // stored messages (object ids in sync order, and their accounts): runs
    // their due evaluations under leases of those accounts. Ends at once
    // when the coordinator is gone; reports nothing.
    static asio::awaitable<void> enqueueRuleEvaluationsForNewMessages(std::weak_ptr<SyncCoordinator> coordinator,
                                                                      std::vector<store::ObjectId> messageIDs,
                                                                      std::set<store::Uuid> accountIDs);
    asio::awaitable<void> newMessagesTask(std::weak_ptr<SyncCoordinator> coordinator,
                                          std::vector<store::ObjectId> messageIDs,
                                          std::set<store::Uuid> accountIDs) const override;
    // Purges what can no longer apply, then runs up to 100 due evaluations
    // of enabled accounts (of one account when given). False when the run
    // could not start or an evaluation failed; the error is in lastError.
    asio::awaitable<bool> processDueRuleEvaluations(std::optional<store::Uuid> accountID) override;
    // The rules settings' retry: evaluations set aside for review, and those
    // waiting out a back-off, are put back and run at once.
    asio::awaitable<bool> retryRuleEvaluations();

    // Applies one group of rule actions in one transaction through
    // ruleActionSaver and asks for the queued actions to be replayed.
    // Throws accountDisabled, accountRemovalInProgress,
    // invalidMoveDestination or the store's error, with nothing changed.
    void commitRuleActions(const RuleActionKey& key, const std::vector<RuleActionCandidate>& candidates,
                           model::RuleExecutionStore& executionStore);

private:
    static asio::awaitable<bool> isTaskCancelled();
    void removeFromRuleEvaluationsInFlight(const std::set<store::Uuid>& messageIDs);
    // Takes the evaluation into ruleEvaluationsInFlight when it may run now.
    bool claimRuleEvaluation(const model::PendingRuleEvaluation& evaluation, const store::ObjectContext& context);
    asio::awaitable<bool> runRuleEvaluations(std::vector<model::PendingRuleEvaluation> evaluations);
    // Never throws: failures are recorded on the evaluations and in lastError.
    asio::awaitable<RuleBatchOutcome> evaluateRuleBatch(const RuleEvaluationCandidates& candidates,
                                                        const RuleEvaluationAttempts& attempts);
    void applyRuleActions(const std::vector<RuleActionCandidate>& candidates, const RuleActionKey& key,
                          PendingMessageMutationQueue& queue, model::RuleExecutionStore& executionStore,
                          store::ObjectContext& context);

    SyncCoordinator& coordinator_;
    const store::ContextSaver ruleActionSaver_;
};

} // namespace varek::services

// The action's raw name, then a marker byte: 0 without a target, 1 followed
// by the target's bytes.
template <>
struct std::hash<varek::services::RuleEvaluation::RuleActionKey> {
    std::size_t operator()(const varek::services::RuleEvaluation::RuleActionKey& key) const noexcept {
        std::string bytes(varek::model::rawValue(key.action));
        bytes.push_back(key.targetMailboxId ? '\1' : '\0');
        if (key.targetMailboxId) bytes.append(key.targetMailboxId->bytes.begin(), key.targetMailboxId->bytes.end());
        return std::hash<std::string>{}(bytes);
    }
};
