#include "varek/model/rules/RuleExecutionStore.h"

#include "varek/model/rules/PendingRuleEvaluation.h"

#include "../ModelStoreFixture.h"

#include <stdexcept>

using namespace varek::model;
using varek::model::testing::ModelStoreFixture;
using varek::store::FetchRequest;
using varek::store::ManagedObject;
using varek::store::ObjectContext;

namespace {

std::unordered_set<Uuid> randomIDs(std::size_t count) {
    std::unordered_set<Uuid> ids;
    while (ids.size() < count) {
        ids.insert(Uuid::random());
    }
    return ids;
}

class RuleExecutionStoreTests : public ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        auto account = makeAccount();
        auto inbox = makeMailbox(account, "INBOX");
        first.emplace(makeMessage(inbox, 1));
        second.emplace(makeMessage(inbox, 2));
        rule.emplace(MessageRule::create(
            context(), "Bills", {SmartFolderRule{Uuid::random(), RuleField::subject, RuleOperation::contains, "x"}}));
        rule->setAction(MessageRuleAction::flag);
        context().save();
    }

    RuleExecutionStore::Completion completion(const Message& message, MessageRuleAction action,
                                              std::optional<Uuid> target = std::nullopt) {
        return {message, *rule, rule->configurationHash(), message.id(), rule->id(), action, target};
    }

    std::vector<RuleExecution> stored() {
        std::vector<RuleExecution> rows;
        for (auto* object : context().fetch(FetchRequest("RuleExecution"))) {
            rows.emplace_back(*object);
        }
        return rows;
    }

    // Counts fetches, and fails them while `failing` is set.
    RuleExecutionStore countingStore() {
        return RuleExecutionStore(context(), [this](ObjectContext& context, const FetchRequest& request) {
            ++fetches;
            if (failing) {
                throw std::runtime_error("disk I/O error");
            }
            return context.fetch(request);
        });
    }

    std::optional<Message> first, second;
    std::optional<MessageRule> rule;
    int fetches = 0;
    bool failing = false;
};

} // namespace

TEST_F(RuleExecutionStoreTests, LookupsFetchOncePerPairOfIdChunks) {
    auto executions = countingStore();
    struct Case {
        std::size_t messages, rules;
        int fetches;
    };
    const Case cases[] = {{0, 5, 0}, {5, 0, 0}, {250, 250, 1}, {251, 1, 2}, {251, 251, 4}, {501, 2, 3}};
    for (const auto& c : cases) {
        fetches = 0;
        EXPECT_TRUE(executions.existingExecutions(randomIDs(c.messages), randomIDs(c.rules)).empty());
        EXPECT_EQ(fetches, c.fetches) << c.messages << " x " << c.rules;
    }
}

TEST_F(RuleExecutionStoreTests, CompletionsAreRecordedOncePerKey) {
    RuleExecutionStore executions(context());
    const auto target = Uuid::random();
    executions.recordCompletions({completion(*first, MessageRuleAction::flag, target),
                                  completion(*first, MessageRuleAction::junk),
                                  completion(*second, MessageRuleAction::flag)});
    context().save();
    auto rows = stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].completedAt(), rows[1].completedAt());
    for (const auto& row : rows) {
        EXPECT_EQ(row.actionRaw(), "flag");
        EXPECT_EQ(row.targetMailboxID(), row.messageID() == first->id() ? std::optional(target) : std::nullopt);
        EXPECT_EQ(row.object().toOne("rule"), &rule->object());
    }
    EXPECT_EQ(executions.existingExecutions({first->id(), second->id()}, {rule->id()}),
              (std::unordered_set<RuleExecutionKey>{{first->id(), rule->id(), rule->configurationHash()},
                                                    {second->id(), rule->id(), rule->configurationHash()}}));

    // A stored key is not recorded again, whatever the action.
    executions.recordCompletions({completion(*first, MessageRuleAction::markRead)});
    EXPECT_FALSE(context().hasChanges());

    // A new configuration is a new key.
    rule->setConditions({SmartFolderRule{Uuid::random(), RuleField::subject, RuleOperation::contains, "y"}});
    executions.recordCompletions({completion(*first, MessageRuleAction::flag)});
    context().save();
    EXPECT_EQ(stored().size(), 3u);

    // Deleting a message takes its executions along.
    context().deleteObject(first->object());
    context().save();
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(RuleExecutionStoreTests, CompletionsOfDeletedOrForeignObjectsAreDropped) {
    auto other = store_->newContext({});
    auto& foreignMessage = *other->fetch(FetchRequest("Message")).front();
    auto deletedRule = MessageRule::create(context(), "Gone", {});
    context().save();
    const auto deletedRuleID = deletedRule.id();
    context().deleteObject(deletedRule.object());

    RuleExecutionStore executions(context());
    executions.recordCompletions({
        {*first, deletedRule, "hash", first->id(), deletedRuleID, MessageRuleAction::flag, std::nullopt},
        {Message(foreignMessage), *rule, "hash", first->id(), rule->id(), MessageRuleAction::flag, std::nullopt},
        completion(*second, MessageRuleAction::unflag),
    });
    context().save();
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].messageID(), second->id());
    EXPECT_EQ(rows[0].actionRaw(), "unflag");
}

TEST_F(RuleExecutionStoreTests, AFailedLookupRecordsNothing) {
    auto executions = countingStore();
    failing = true;
    EXPECT_THROW(executions.existingExecutions({first->id()}, {rule->id()}), std::runtime_error);
    EXPECT_THROW(executions.recordCompletions({completion(*first, MessageRuleAction::flag)}), std::runtime_error);
    EXPECT_FALSE(context().hasChanges());
}

TEST_F(RuleExecutionStoreTests, APendingEvaluationStartsQueuedAndGoesWithItsMessage) {
    auto evaluation = PendingRuleEvaluation::insert(context());
    evaluation.setMessageID(first->id());
    evaluation.setAccountID(Uuid::random());
    evaluation.setCreatedAt(varek::store::now());
    evaluation.setMessage(&first->object());
    EXPECT_EQ(evaluation.state(), PendingRuleEvaluationState::queued);
    EXPECT_EQ(evaluation.attemptCount(), 0);
    evaluation.setFailure(PendingRuleEvaluationFailure::destinationUnavailable);
    EXPECT_EQ(evaluation.failureCodeRaw(), "destinationUnavailable");
    context().save();
    EXPECT_EQ(first->object().toOne("pendingRuleEvaluation"), &evaluation.object());

    context().deleteObject(first->object());
    context().save();
    EXPECT_EQ(context().count(FetchRequest("PendingRuleEvaluation")), 0);
}
