// Which pending rule evaluations run and when: new mail right after it is
// stored, a due sweep with every sync, and the user's retry. A run claims its
// messages in ruleEvaluationsInFlight before it awaits anything, so no
// message is evaluated by two runs at once, and leases their accounts so none
// is removed under it.
#include "varek/foundation/CancellationError.h"
#include "varek/services/rules/RuleEvaluation.h"
#include "varek/services/sync/PendingRuleEvaluationStore.h"

namespace varek::services {

using model::PendingRuleEvaluation;

namespace {

// A run reports through lastError; nothing more to do here.
asio::awaitable<void> ignoringFailure(asio::awaitable<bool> run) {
    try {
        co_await std::move(run);
    } catch (...) {
    }
}

} // namespace

asio::awaitable<bool> RuleEvaluation::isTaskCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

void RuleEvaluation::removeFromRuleEvaluationsInFlight(const std::set<store::Uuid>& messageIDs) {
    modifyObservable(ruleEvaluationsInFlight, [&](std::set<store::Uuid>& held) {
        for (const auto& id : messageIDs)
            held.erase(id);
    });
}

RuleEvaluation::RuleEvaluation(SyncCoordinator& coordinator, Dependencies dependencies)
    : coordinator_(coordinator),
      ruleActionSaver_(dependencies.ruleActionSaver ? std::move(dependencies.ruleActionSaver)
                                                    : store::ContextSaver(store::defaultContextSaver)) {}

asio::awaitable<void> RuleEvaluation::newMessagesTask(std::weak_ptr<SyncCoordinator> coordinator,
                                                      std::vector<store::ObjectId> messageIDs,
                                                      std::set<store::Uuid> accountIDs) const {
    return enqueueRuleEvaluationsForNewMessages(std::move(coordinator), std::move(messageIDs), std::move(accountIDs));
}

asio::awaitable<void> RuleEvaluation::enqueueRuleEvaluationsForNewMessages(std::weak_ptr<SyncCoordinator> weak,
                                                                           std::vector<store::ObjectId> messageIDs,
                                                                           std::set<store::Uuid> accountIDs) {
    // Not a coroutine: it picks the due evaluations at once and hands back
    // the run, so nothing it holds outlives this frame.
    const std::function<asio::awaitable<void>(SyncCoordinator&)> work =
        [messageIDs = std::move(messageIDs)](SyncCoordinator& core) {
            std::vector<PendingRuleEvaluation> due;
            const auto now = core.now();
            for (const auto& message : core.resolveLiveMessages(messageIDs)) {
                auto* object = message.object().toOne("pendingRuleEvaluation");
                if (object == nullptr) continue;
                PendingRuleEvaluation evaluation(*object);
                const auto next = evaluation.nextAttemptAt();
                if (evaluation.state() == model::PendingRuleEvaluationState::queued && (!next || *next <= now))
                    due.push_back(evaluation);
            }
            return ignoringFailure(core.rules().runRuleEvaluations(std::move(due)));
        };
    co_await SyncCoordinator::withAccountActivity(std::move(weak), std::move(accountIDs), work);
}

asio::awaitable<bool> RuleEvaluation::processDueRuleEvaluations(std::optional<store::Uuid> accountID) {
    const auto self = coordinator_.shared_from_this();
    const auto context = coordinator_.modelContext.peek();
    if (!context || co_await isTaskCancelled()) co_return false;
    PendingRuleEvaluationStore store(*context, coordinator_.clock());
    std::vector<PendingRuleEvaluation> due;
    try {
        store.purgeInvalidEvaluations(ruleEvaluationBatchLimit);
        due = store.dueEvaluations(accountID, ruleEvaluationBatchLimit);
    } catch (...) {
        coordinator_.lastError.set(std::current_exception());
        co_return false;
    }
    co_return co_await runRuleEvaluations(std::move(due));
}

asio::awaitable<bool> RuleEvaluation::retryRuleEvaluations() {
    const auto self = coordinator_.shared_from_this();
    const auto context = coordinator_.modelContext.peek();
    if (!context || co_await isTaskCancelled()) co_return false;
    PendingRuleEvaluationStore store(*context, coordinator_.clock());
    std::vector<PendingRuleEvaluation> kept;
    try {
        store.purgeInvalidEvaluations(ruleEvaluationBatchLimit);
        store::FetchRequest request(std::string(PendingRuleEvaluation::entityName),
                                    store::Predicate::equal("message.mailbox.account.isEnabled", true),
                                    {store::SortDescriptor{"createdAt"}, store::SortDescriptor{"id"}});
        request.limit = std::size_t(ruleEvaluationBatchLimit);
        const auto& inFlight = ruleEvaluationsInFlight.peek();
        for (auto* object : context->fetch(request)) {
            PendingRuleEvaluation evaluation(*object);
            if (inFlight.contains(evaluation.messageID()) ||
                coordinator_.isAccountRemovalReserved(evaluation.accountID()))
                continue;
            kept.push_back(evaluation);
        }
        store.requeueEligibleEvaluations(kept);
    } catch (...) {
        coordinator_.lastError.set(std::current_exception());
        co_return false;
    }
    co_return co_await runRuleEvaluations(std::move(kept));
}

bool RuleEvaluation::claimRuleEvaluation(const PendingRuleEvaluation& evaluation, const store::ObjectContext& context) {
    auto& object = evaluation.object();
    if (object.context() != &context || object.isDeleted() ||
        evaluation.state() != model::PendingRuleEvaluationState::queued)
        return false;
    auto* messageObject = object.toOne("message");
    if (messageObject == nullptr || messageObject->isDeleted()) return false;
    const model::Message message(*messageObject);
    if (evaluation.messageID() != message.id() || messageObject->context() != &context) return false;
    const auto mailbox = message.mailbox();
    const auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account || account->object().isDeleted() || !account->isEnabled() || account->isLocalArchive()) return false;
    if (account->id() != evaluation.accountID() || coordinator_.isAccountRemovalReserved(account->id())) return false;
    if (ruleEvaluationsInFlight.peek().contains(message.id())) return false;
    modifyObservable(ruleEvaluationsInFlight, [&](std::set<store::Uuid>& held) { held.insert(message.id()); });
    return true;
}

asio::awaitable<bool> RuleEvaluation::runRuleEvaluations(std::vector<PendingRuleEvaluation> evaluations) {
    const auto self = coordinator_.shared_from_this();
    const auto context = coordinator_.modelContext.get();
    if (!context || co_await isTaskCancelled()) co_return false;

    RuleEvaluationCandidates candidates;
    for (const auto& evaluation : evaluations) {
        if (claimRuleEvaluation(evaluation, *context)) candidates.emplace(evaluation.messageID(), evaluation);
    }
    if (candidates.empty()) co_return true;

    std::set<store::Uuid> claimed;
    std::set<store::Uuid> accounts;
    RuleEvaluationAttempts startAttempts;
    for (const auto& [messageID, evaluation] : candidates) {
        claimed.insert(messageID);
        accounts.insert(evaluation.accountID());
    }
    std::vector<SyncAccountActivityLease> leases;
    try {
        leases = coordinator_.beginActivityForAccounts(accounts);
    } catch (...) {
        coordinator_.lastError.set(std::current_exception());
        removeFromRuleEvaluationsInFlight(claimed);
        co_return false;
    }
    for (const auto& [messageID, evaluation] : candidates)
        startAttempts.emplace(messageID, evaluation.attemptCount());

    bool succeeded = true;
    RuleBatchOutcome outcome;
    try {
        outcome = co_await evaluateRuleBatch(candidates, startAttempts);
        succeeded = outcome.succeeded;
        if (outcome.configurationChanged) {
            // The rules changed under the batch: one more pass over what it left.
            outcome = co_await evaluateRuleBatch(candidates, startAttempts);
            succeeded = succeeded && outcome.succeeded;
        }
    } catch (...) {
        // The batch reports its own failures; this only keeps the claims and
        // leases from outliving an unexpected one.
        coordinator_.lastError.set(std::current_exception());
        succeeded = false;
        outcome = {};
    }
    if (outcome.configurationChanged) {
        PendingRuleEvaluationStore store(*context, coordinator_.clock());
        for (const auto& [messageID, evaluation] : candidates) {
            auto& object = evaluation.object();
            if (object.isDeleted() || object.context() != context.get() ||
                evaluation.attemptCount() != startAttempts.at(messageID)) {
                continue;
            }
            succeeded = false;
            try {
                store.updateIfQueued(evaluation, model::PendingRuleEvaluationFailure::configurationChanged);
            } catch (...) {
                coordinator_.lastError.set(std::current_exception());
            }
        }
    }
    for (const auto& lease : leases)
        coordinator_.endAccountActivity(lease);
    removeFromRuleEvaluationsInFlight(claimed);
    co_return succeeded;
}

} // namespace varek::services
