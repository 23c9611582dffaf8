// One batch of rule evaluations: for every message the one action that
// applies (a blocked sender's junk move, or the first matching rule's
// action), decided for all messages first and then applied group by group.
// Every outcome is written to the message's evaluation: completed, a failure
// with back-off, or left for a later run. The rules and the blocked senders
// are read again after every body fetch and before every group, and a change
// ends the batch so that the run starts it over.
#include "varek/model/entities/MailboxType.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/services/rules/RuleEvaluation.h"
#include "varek/services/sync/PendingRuleEvaluationStore.h"
#include "varek/services/threading/SenderThreadPreferenceService.h"
#include "varek/store/TransactionalMutation.h"

#include <algorithm>
#include <unordered_map>

namespace varek::services {

using model::Message;
using model::MessageRule;
using model::MessageRuleAction;
using model::PendingRuleEvaluation;
using model::PendingRuleEvaluationFailure;

namespace {

constexpr std::string_view bodyHydratedLabel = "message body hydrated for rules";

enum class RuleMatchKind { matched, alreadyApplied, noMatch, needsBody };

struct RuleMatchOutcome {
    RuleMatchKind kind = RuleMatchKind::noMatch;
    std::optional<MessageRule> rule;
};

using ConfigurationHashes = std::map<store::Uuid, std::string>;
using SenderSet = std::set<std::string>;

bool hasJunkMailbox(const std::vector<model::Mailbox>& mailboxes) {
    return std::any_of(mailboxes.begin(), mailboxes.end(), [](const model::Mailbox& mailbox) {
        return !mailbox.object().isDeleted() && mailbox.specialUseRaw() == model::rawValue(model::MailboxType::junk);
    });
}

std::optional<store::Uuid> accountIDOf(const std::optional<model::Mailbox>& mailbox) {
    const auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account) return std::nullopt;
    return account->id();
}

bool isPendingMove(const Message& message) {
    return messagePendingActionFromRawValue(message.pendingActionRaw()) == MessagePendingAction::move;
}

// Earlier creation first; for equal times the id's text decides.
bool isOrderedByDateThenID(const PendingRuleEvaluation& first, const PendingRuleEvaluation& second) {
    if (first.createdAt() != second.createdAt()) return first.createdAt() < second.createdAt();
    return first.id().toUpperString() < second.id().toUpperString();
}

// The working state of one batch, dropped when the batch returns.
class RuleBatch {
public:
    using Candidates = std::map<store::Uuid, PendingRuleEvaluation>;
    using Attempts = std::map<store::Uuid, std::int64_t>;
    using Key = RuleEvaluation::RuleActionKey;
    using Member = RuleEvaluation::RuleActionCandidate;

    RuleBatch(RuleEvaluation& evaluation, SyncCoordinator& coordinator, std::shared_ptr<store::ObjectContext> context,
              asio::cancellation_state cancellation, const Candidates& candidates, const Attempts& attempts)
        : evaluation_(evaluation), coordinator_(coordinator), context_(std::move(context)), cancellation_(cancellation),
          store_(*context_, coordinator.clock()), executions_(*context_), candidates_(candidates), attempts_(attempts) {
    }

    asio::awaitable<RuleEvaluation::RuleBatchOutcome> run();

private:
    RuleEvaluation::RuleBatchOutcome result() const { return {configurationChanged_, !failureRecorded_}; }
    bool cancelled() const { return cancellation_.cancelled() != asio::cancellation_type::none; }
    void fail(std::exception_ptr error) { coordinator_.lastError.set(std::move(error)); }

    bool ruleEvaluationCandidate(const Message& message) const;
    std::vector<Message> orderedMessages() const;
    std::vector<MessageRule> fetchRules() const;
    static ConfigurationHashes hashesOf(const std::vector<MessageRule>& rules);
    SenderSet blockedSenders() const;
    std::optional<std::string> normalizedSender(const Message& message) const;

    RuleMatchOutcome firstMatchingRule(const Message& message) const;
    void recordRuleEvaluationFailures(const std::vector<Message>& messages, PendingRuleEvaluationFailure code);
    bool isRuleConfigurationCurrent();
    void completeRuleEvaluations(const std::vector<Message>& messages);
    void completeOne(const Message& message);

    // What a message evaluated without the sender check leads to; a second
    // need of the body within one batch is a failure.
    enum class Next { done, fetchBody };
    Next decide(const Message& message, bool bodyFetched);
    // False when the batch must end.
    asio::awaitable<bool> fetchBodyAndDecide(const Message& message);
    void addToGroup(const Key& key, Member member);
    bool applyGroups();
    std::vector<Member> stillValidMembers(const std::vector<Member>& members) const;

    RuleEvaluation& evaluation_;
    SyncCoordinator& coordinator_;
    std::shared_ptr<store::ObjectContext> context_;
    asio::cancellation_state cancellation_;
    PendingRuleEvaluationStore store_;
    model::RuleExecutionStore executions_;
    const Candidates& candidates_;
    const Attempts& attempts_;

    std::vector<Message> messages_;
    std::vector<MessageRule> rules_;
    ConfigurationHashes hashes_;
    SenderSet blocked_;
    std::unordered_set<model::RuleExecutionKey> existing_;
    std::unordered_map<Key, std::vector<Member>> groups_;
    std::vector<Key> groupOrder_;
    bool configurationChanged_ = false;
    bool failureRecorded_ = false;
};

bool RuleBatch::ruleEvaluationCandidate(const Message& message) const {
    if (cancelled() || !PendingRuleEvaluationStore::isEligibleMessage(message, *context_)) return false;
    const auto found = candidates_.find(message.id());
    if (found == candidates_.end()) return false;
    const auto& evaluation = found->second;
    auto& record = evaluation.object();
    if (record.isDeleted() || record.context() != context_.get()) return false;
    if (record.toOne("message") != &message.object()) return false;
    if (message.object().toOne("pendingRuleEvaluation") != &record) return false;
    if (evaluation.messageID() != message.id()) return false;
    const auto attempts = attempts_.find(message.id());
    if (attempts == attempts_.end() || evaluation.attemptCount() != attempts->second) return false;
    const auto mailbox = message.mailbox();
    const auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account || account->object().isDeleted() || !account->isEnabled() || account->isLocalArchive()) return false;
    return account->id() == evaluation.accountID();
}

std::vector<Message> RuleBatch::orderedMessages() const {
    std::vector<PendingRuleEvaluation> evaluations;
    for (const auto& [id, evaluation] : candidates_)
        evaluations.push_back(evaluation);
    std::stable_sort(evaluations.begin(), evaluations.end(), isOrderedByDateThenID);
    std::vector<Message> messages;
    for (const auto& evaluation : evaluations) {
        if (evaluation.object().isDeleted()) continue;
        auto* object = evaluation.object().toOne("message");
        if (object == nullptr) continue;
        Message message(*object);
        if (ruleEvaluationCandidate(message)) messages.push_back(message);
    }
    return messages;
}

std::vector<MessageRule> RuleBatch::fetchRules() const {
    store::FetchRequest request(std::string(MessageRule::entityName), store::Predicate::equal("isEnabled", true),
                                {store::SortDescriptor{"sortOrder"}, store::SortDescriptor{"createdDate"}});
    std::vector<MessageRule> rules;
    for (auto* object : context_->fetch(request))
        rules.emplace_back(*object);
    return rules;
}

ConfigurationHashes RuleBatch::hashesOf(const std::vector<MessageRule>& rules) {
    ConfigurationHashes hashes;
    for (const auto& rule : rules)
        hashes.emplace(rule.id(), rule.configurationHash());
    return hashes;
}

SenderSet RuleBatch::blockedSenders() const {
    const auto& preferences = evaluation_.ruleSenderPreferences;
    if (preferences.junkMovingBlockedSenders) return preferences.junkMovingBlockedSenders(*context_);
    return SenderThreadPreferenceService(*context_, coordinator_.clock()).junkMovingBlockedSenders();
}

std::optional<std::string> RuleBatch::normalizedSender(const Message& message) const {
    const auto& preferences = evaluation_.ruleSenderPreferences;
    if (preferences.normalizedSenderAddress) return preferences.normalizedSenderAddress(message.fromAddress());
    return SenderThreadPreferenceService::normalizedSenderAddress(message.fromAddress());
}

RuleMatchOutcome RuleBatch::firstMatchingRule(const Message& message) const {
    for (const auto& rule : rules_) {
        if (!rule.isLive() || !rule.isEnabled()) continue;
        const auto action = model::messageRuleActionFromRawValue(rule.actionRaw());
        const auto target = rule.targetMailboxId();
        if ((!action || *action == MessageRuleAction::move) && target) {
            // A destination in another account is not this message's rule; a
            // missing one is reported when the rule matches.
            if (const auto destination = coordinator_.fetchMailboxByID(*target)) {
                if (accountIDOf(destination) != accountIDOf(message.mailbox())) continue;
            }
        }
        if (const auto hash = hashes_.find(rule.id());
            hash != hashes_.end() && existing_.contains({message.id(), rule.id(), hash->second})) {
            return {RuleMatchKind::alreadyApplied, rule};
        }
        switch (rule.evaluate(message)) {
        case model::RuleMatchResult::noMatch: continue;
        case model::RuleMatchResult::needsBody: return {RuleMatchKind::needsBody, rule};
        case model::RuleMatchResult::match: return {RuleMatchKind::matched, rule};
        }
    }
    return {};
}

void RuleBatch::recordRuleEvaluationFailures(const std::vector<Message>& messages, PendingRuleEvaluationFailure code) {
    for (const auto& message : messages) {
        if (!ruleEvaluationCandidate(message)) continue;
        const auto found = candidates_.find(message.id());
        if (found == candidates_.end()) continue;
        failureRecorded_ = true;
        try {
            store_.updateIfQueued(found->second, code);
        } catch (...) {
            fail(std::current_exception());
        }
    }
}

bool RuleBatch::isRuleConfigurationCurrent() {
    ConfigurationHashes hashes;
    SenderSet blocked;
    try {
        hashes = hashesOf(fetchRules());
        blocked = blockedSenders();
    } catch (...) {
        fail(std::current_exception());
        recordRuleEvaluationFailures(messages_, PendingRuleEvaluationFailure::historyUnavailable);
        return false;
    }
    if (hashes == hashes_ && blocked == blocked_) return true;
    configurationChanged_ = true;
    return false;
}

void RuleBatch::completeRuleEvaluations(const std::vector<Message>& messages) {
    store::saveTransactionally(*context_, [&] {
        for (const auto& message : messages) {
            if (!ruleEvaluationCandidate(message)) continue;
            auto& record = candidates_.at(message.id()).object();
            if (!record.isDeleted() && record.context() == context_.get()) context_->deleteObject(record);
        }
    });
}

void RuleBatch::completeOne(const Message& message) {
    try {
        completeRuleEvaluations({message});
    } catch (...) {
        fail(std::current_exception());
        failureRecorded_ = true;
    }
}

void RuleBatch::addToGroup(const Key& key, Member member) {
    auto [group, inserted] = groups_.try_emplace(key);
    if (inserted) groupOrder_.push_back(key);
    group->second.push_back(std::move(member));
}

RuleBatch::Next RuleBatch::decide(const Message& message, bool bodyFetched) {
    const auto outcome = firstMatchingRule(message);
    switch (outcome.kind) {
    case RuleMatchKind::alreadyApplied:
    case RuleMatchKind::noMatch: completeOne(message); return Next::done;
    case RuleMatchKind::needsBody:
        if (!bodyFetched) return Next::fetchBody;
        recordRuleEvaluationFailures({message}, PendingRuleEvaluationFailure::bodyUnavailable);
        return Next::done;
    case RuleMatchKind::matched: break;
    }
    const auto& rule = *outcome.rule;
    const auto action = model::messageRuleActionFromRawValue(rule.actionRaw()).value_or(MessageRuleAction::move);
    const auto target = rule.targetMailboxId();
    bool usable = true;
    if (action == MessageRuleAction::move) {
        const auto destination = target ? coordinator_.fetchMailboxByID(*target) : std::nullopt;
        usable = destination && !destination->object().isDeleted();
    } else if (action == MessageRuleAction::junk) {
        const auto mailbox = message.mailbox();
        const auto account = mailbox ? mailbox->account() : std::nullopt;
        usable = account && hasJunkMailbox(account->mailboxes());
    }
    if (!usable) {
        recordRuleEvaluationFailures({message}, PendingRuleEvaluationFailure::destinationUnavailable);
        return Next::done;
    }
    const auto hash = hashes_.at(rule.id());
    addToGroup({action, target}, {message, model::RuleExecutionStore::Completion{message, rule, hash, message.id(),
                                                                                 rule.id(), action, target}});
    return Next::done;
}

asio::awaitable<bool> RuleBatch::fetchBodyAndDecide(const Message& message) {
    try {
        co_await coordinator_.hydrateMessageBody(message);
    } catch (...) {
        if (cancelled()) co_return false;
        fail(std::current_exception());
        recordRuleEvaluationFailures({message}, PendingRuleEvaluationFailure::bodyUnavailable);
        co_return isRuleConfigurationCurrent();
    }
    if (!ruleEvaluationCandidate(message)) co_return true;
    try {
        coordinator_.saveContextIfChanged(std::string(bodyHydratedLabel));
    } catch (...) {
        if (cancelled()) co_return false;
        fail(std::current_exception());
        recordRuleEvaluationFailures({message}, PendingRuleEvaluationFailure::bodyUnavailable);
        co_return isRuleConfigurationCurrent();
    }
    if (!isRuleConfigurationCurrent()) co_return false;
    if (isPendingMove(message)) {
        completeOne(message);
    } else {
        decide(message, true);
    }
    co_return true;
}

std::vector<RuleBatch::Member> RuleBatch::stillValidMembers(const std::vector<Member>& members) const {
    std::vector<Member> kept;
    for (const auto& member : members) {
        if (!ruleEvaluationCandidate(member.message) || isPendingMove(member.message)) continue;
        if (member.completion) {
            const auto outcome = firstMatchingRule(member.message);
            if (outcome.kind != RuleMatchKind::matched || outcome.rule->id() != member.completion->ruleID) continue;
        } else {
            const auto sender = normalizedSender(member.message);
            if (!sender || !blocked_.contains(*sender)) continue;
        }
        kept.push_back(member);
    }
    return kept;
}

bool RuleBatch::applyGroups() {
    for (const auto& key : groupOrder_) {
        // Groups not applied yet are dropped; their messages stay untouched.
        if (!isRuleConfigurationCurrent()) return false;
        const auto kept = stillValidMembers(groups_.at(key));
        if (kept.empty()) continue;
        try {
            evaluation_.commitRuleActions(key, kept, executions_);
        } catch (...) {
            fail(std::current_exception());
            std::vector<Message> failed;
            for (const auto& member : kept)
                failed.push_back(member.message);
            recordRuleEvaluationFailures(failed, PendingRuleEvaluationFailure::actionFailed);
        }
    }
    return true;
}

asio::awaitable<RuleEvaluation::RuleBatchOutcome> RuleBatch::run() {
    messages_ = orderedMessages();
    if (messages_.empty()) co_return RuleEvaluation::RuleBatchOutcome{false, true};
    try {
        rules_ = fetchRules();
        blocked_ = blockedSenders();
    } catch (...) {
        fail(std::current_exception());
        recordRuleEvaluationFailures(messages_, PendingRuleEvaluationFailure::historyUnavailable);
        co_return RuleEvaluation::RuleBatchOutcome{false, false};
    }
    if (rules_.empty() && blocked_.empty()) {
        try {
            completeRuleEvaluations(messages_);
        } catch (...) {
            fail(std::current_exception());
            co_return RuleEvaluation::RuleBatchOutcome{false, false};
        }
        co_return RuleEvaluation::RuleBatchOutcome{false, true};
    }
    hashes_ = hashesOf(rules_);
    try {
        std::unordered_set<store::Uuid> messageIDs;
        for (const auto& [id, evaluation] : candidates_)
            messageIDs.insert(id);
        std::unordered_set<store::Uuid> ruleIDs;
        for (const auto& rule : rules_)
            ruleIDs.insert(rule.id());
        existing_ = executions_.existingExecutions(messageIDs, ruleIDs);
    } catch (...) {
        fail(std::current_exception());
        recordRuleEvaluationFailures(messages_, PendingRuleEvaluationFailure::historyUnavailable);
        co_return RuleEvaluation::RuleBatchOutcome{false, false};
    }

    for (const auto& message : messages_) {
        if (!ruleEvaluationCandidate(message)) continue;
        if (isPendingMove(message)) {
            completeOne(message);
            continue;
        }
        if (const auto sender = normalizedSender(message); sender && blocked_.contains(*sender)) {
            const auto mailbox = message.mailbox();
            const auto account = mailbox ? mailbox->account() : std::nullopt;
            if (account && hasJunkMailbox(account->mailboxes())) {
                addToGroup({MessageRuleAction::junk, std::nullopt}, {message, std::nullopt});
            } else {
                recordRuleEvaluationFailures({message}, PendingRuleEvaluationFailure::destinationUnavailable);
            }
            continue;
        }
        if (decide(message, false) == Next::fetchBody && !co_await fetchBodyAndDecide(message)) co_return result();
    }

    if (!applyGroups()) co_return result();

    // Whatever is still a candidate had its action withdrawn or its
    // completion not saved.
    for (const auto& message : messages_) {
        if (!ruleEvaluationCandidate(message)) continue;
        failureRecorded_ = true;
        recordRuleEvaluationFailures({message}, PendingRuleEvaluationFailure::configurationChanged);
    }
    co_return result();
}

} // namespace

asio::awaitable<RuleEvaluation::RuleBatchOutcome>
RuleEvaluation::evaluateRuleBatch(const RuleEvaluationCandidates& candidates, const RuleEvaluationAttempts& attempts) {
    const auto self = coordinator_.shared_from_this();
    auto context = coordinator_.modelContext.peek();
    if (!context) co_return RuleBatchOutcome{false, true};
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return RuleBatchOutcome{false, true};
    RuleBatch batch(*this, coordinator_, std::move(context), cancellation, candidates, attempts);
    co_return co_await batch.run();
}

} // namespace varek::services
