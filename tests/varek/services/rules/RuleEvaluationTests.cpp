// Rules on new mail, against the kit's Dovecot: which action a message
// gets, how bodies are fetched for the rules, how a rule change and repeated
// failures are handled, and that one message is never evaluated twice at
// once.
#include "varek/foundation/VarekError.h"
#include "varek/model/rules/RuleExecution.h"
#include "varek/services/actions/QueuedMessageActions.h"

#include "RuleEvaluationTestFixture.h"
#include "support/WaitUntil.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

using model::MessageRuleAction;
using model::RuleField;
using std::chrono::seconds;

TEST_F(RuleEvaluationTest, TheFirstMatchingRuleActsOnceAndLaterRulesAreNotLookedAt) {
    auto invoice = deliver("billing@varek.test", "Invoice 12", "Amount due");
    auto hello = deliver("friend@varek.test", "Hello", "How are you");
    const auto flagRule = addRule("Flag invoices", RuleField::subject, "Invoice", MessageRuleAction::flag, 0);
    addRule("Read invoices", RuleField::subject, "Invoice", MessageRuleAction::markRead, 1);
    addRule("File greetings", RuleField::subject, "Hello", MessageRuleAction::move, 2, target->id());

    EXPECT_TRUE(processDue());
    onMain([&] {
        EXPECT_TRUE(invoice.isFlagged());
        EXPECT_FALSE(invoice.isRead()) << "the second matching rule is not applied";
        EXPECT_EQ(&hello.mailbox()->object(), &target->object());
        EXPECT_EQ(hello.pendingActionRaw(), "move");
        EXPECT_EQ(hello.pendingSourceMailboxPath(), path);
        return 0;
    });
    EXPECT_FALSE(evaluationOf(invoice));
    EXPECT_FALSE(evaluationOf(hello));
    EXPECT_EQ(count("RuleExecution"), 2);
    EXPECT_EQ(count("PendingMessageMutation"), 1) << "one flag change queued for the server";
    EXPECT_EQ(bodyFetches, 0);
    EXPECT_TRUE(onMain([&] { return coordinator->actions().pendingProcessingRequested.peek(); }))
        << "the server side is asked for";
    EXPECT_TRUE(onMain([&] { return coordinator->rules().ruleEvaluationsInFlight.peek().empty(); }));
    EXPECT_TRUE(onMain([&] { return coordinator->activeAccountActivities.peek().empty(); }));

    // Evaluated again under the same configuration, the rule does not act
    // twice, even though the user took the flag off meanwhile.
    onMain([&] {
        invoice.setIsFlagged(false);
        PendingRuleEvaluationStore::enqueueForSyncedMessage(invoice, *view_, clock);
        view_->save();
        return 0;
    });
    EXPECT_TRUE(processDue());
    EXPECT_FALSE(onMain([&] { return invoice.isFlagged(); }));
    EXPECT_FALSE(evaluationOf(invoice));
    EXPECT_EQ(count("RuleExecution"), 2);

    // An edited rule is a new configuration and acts again.
    onMain([&] {
        auto rule = flagRule;
        rule.setRuleOperator("or");
        PendingRuleEvaluationStore::enqueueForSyncedMessage(invoice, *view_, clock);
        view_->save();
        return 0;
    });
    EXPECT_TRUE(processDue());
    EXPECT_TRUE(onMain([&] { return invoice.isFlagged(); }));
    EXPECT_EQ(count("RuleExecution"), 3);
}

TEST_F(RuleEvaluationTest, ABlockedSenderGoesToJunkBeforeAnyRuleIsConsulted) {
    // The user's stored choice, matched however the sender writes the address.
    blockSender("spam@varek.test");
    auto spam = deliver("Watch Sales <SPAM@Varek.test>", "Cheap watches", "Buy now");
    addRule("Flag the watch seller", RuleField::from, "Watch Sales", MessageRuleAction::flag, 0);

    EXPECT_TRUE(processDue());
    onMain([&] {
        EXPECT_EQ(&spam.mailbox()->object(), &junk->object());
        EXPECT_EQ(spam.pendingActionRaw(), "move");
        EXPECT_EQ(spam.pendingDestinationMailboxPath(), "Junk");
        EXPECT_FALSE(spam.isFlagged());
        return 0;
    });
    EXPECT_FALSE(evaluationOf(spam));
    EXPECT_EQ(count("RuleExecution"), 0) << "no rule acted";

    // Without a Junk mailbox the blocked sender's mail waits and retries.
    onMain([&] {
        view_->deleteObject(junk->object());
        view_->save();
        return 0;
    });
    auto more = deliver("spam@varek.test", "Cheap watches again", "Buy now");
    EXPECT_FALSE(processDue());
    const auto evaluation = evaluationOf(more);
    ASSERT_TRUE(evaluation);
    onMain([&] {
        EXPECT_EQ(evaluation->failureCodeRaw(), "destinationUnavailable");
        EXPECT_EQ(evaluation->nextAttemptAt(), clock + seconds(5));
        EXPECT_FALSE(more.isFlagged());
        return 0;
    });
}

TEST_F(RuleEvaluationTest, AFailedGroupBacksItsMessagesOffWhileOtherGroupsApply) {
    auto invoice = deliver("billing@varek.test", "Invoice 18", "Amount due");
    clock += seconds(1); // the invoice comes first in the batch, and so does its group
    auto hello = deliver("friend@varek.test", "Hello again", "How are you");
    addRule("Flag invoices", RuleField::subject, "Invoice", MessageRuleAction::flag, 0);
    addRule("Read greetings", RuleField::subject, "Hello", MessageRuleAction::markRead, 1);
    failNextRuleSave = true;

    EXPECT_FALSE(processDue());
    const auto evaluation = evaluationOf(invoice);
    ASSERT_TRUE(evaluation);
    onMain([&] {
        EXPECT_FALSE(invoice.isFlagged()) << "the failed group was undone";
        EXPECT_EQ(evaluation->failureCodeRaw(), "actionFailed");
        EXPECT_EQ(evaluation->nextAttemptAt(), clock + seconds(5));
        EXPECT_TRUE(hello.isRead());
        EXPECT_EQ(foundation::describeError(coordinator->lastError.peek()), "The disk is full.");
        return 0;
    });
    EXPECT_FALSE(evaluationOf(hello));

    // Unreadable preferences stop the batch before any rule is looked at.
    makePreferencesUnreadable();
    clock += seconds(5);
    EXPECT_FALSE(processDue());
    onMain([&] {
        EXPECT_EQ(evaluation->failureCodeRaw(), "historyUnavailable");
        EXPECT_EQ(evaluation->attemptCount(), 2);
        EXPECT_FALSE(invoice.isFlagged());
        return 0;
    });
}

TEST_F(RuleEvaluationTest, ABodyIsFetchedOnceForSeveralRulesThatNeedIt) {
    auto message = deliver("news@varek.test", "Weekly letter", "The secret word is plover.");
    auto other = deliver("news@varek.test", "Another letter", "Nothing to see.");
    addRule("Flag xyzzy", RuleField::body, "xyzzy", MessageRuleAction::flag, 0);
    addRule("Read plover", RuleField::body, "plover", MessageRuleAction::markRead, 1);

    EXPECT_TRUE(processDue());
    EXPECT_EQ(bodyFetches, 2) << "one fetch per message, not per rule";
    onMain([&] {
        EXPECT_TRUE(message.bodyFetched());
        EXPECT_NE(message.textBody().value_or("").find("plover"), std::string::npos);
        EXPECT_TRUE(message.isRead());
        EXPECT_FALSE(message.isFlagged());
        EXPECT_TRUE(other.bodyFetched());
        EXPECT_FALSE(other.isRead());
        EXPECT_FALSE(view_->hasChanges()) << "the fetched bodies are saved";
        return 0;
    });
    EXPECT_FALSE(evaluationOf(message));
    EXPECT_FALSE(evaluationOf(other));
}

TEST_F(RuleEvaluationTest, ARuleChangedWhileABodyIsFetchedRunsTheBatchAgain) {
    auto message = deliver("news@varek.test", "Weekly letter", "The secret word is plover.");
    auto rule = addRule("Flag plover", RuleField::body, "plover", MessageRuleAction::flag, 0);
    duringFetch = [&] {
        duringFetch = nullptr;
        rule.setAction(MessageRuleAction::markRead);
        view_->save();
    };

    EXPECT_TRUE(processDue());
    EXPECT_EQ(bodyFetches, 1);
    onMain([&] {
        EXPECT_TRUE(message.isRead()) << "the second pass applies the edited rule";
        EXPECT_FALSE(message.isFlagged()) << "nothing was applied under the old configuration";
        return 0;
    });
    EXPECT_FALSE(evaluationOf(message));
    const auto hash = onMain([&] { return rule.configurationHash(); });
    const auto recorded = onMain([&] {
        auto rows = view_->fetch(store::FetchRequest("RuleExecution"));
        return rows.size() == 1 ? model::RuleExecution(*rows.front()).configurationHash() : std::string();
    });
    EXPECT_EQ(recorded, hash);
}

TEST_F(RuleEvaluationTest, ARuleChangedInBothPassesBacksTheMessageOff) {
    auto message = deliver("news@varek.test", "Weekly letter", "The secret word is plover.");
    auto rule = addRule("Flag plover", RuleField::body, "plover", MessageRuleAction::flag, 0);
    // Every fetch edits the rule; the second pass needs no fetch, so its
    // change comes from a second message's body.
    deliver("news@varek.test", "Second letter", "plover again");
    int edits = 0;
    duringFetch = [&] {
        rule.setSortOrder(++edits);
        view_->save();
    };

    EXPECT_FALSE(processDue());
    EXPECT_EQ(edits, 2);
    const auto evaluation = evaluationOf(message);
    ASSERT_TRUE(evaluation);
    onMain([&] {
        EXPECT_FALSE(message.isFlagged());
        EXPECT_EQ(evaluation->attemptCount(), 1);
        EXPECT_EQ(evaluation->failureCodeRaw(), "configurationChanged");
        return 0;
    });
}

TEST_F(RuleEvaluationTest, RepeatedFailuresBackOffUntilReviewAndTheRetryBringsTheMessageBack) {
    auto message = deliver("billing@varek.test", "Invoice 13", "Amount due");
    addRule("File invoices", RuleField::subject, "Invoice", MessageRuleAction::move, 0, store::Uuid::random());
    const auto evaluation = evaluationOf(message);
    ASSERT_TRUE(evaluation);
    const auto state = [&] {
        return onMain([&] {
            return std::tuple(evaluation->stateRaw(), evaluation->attemptCount(), evaluation->nextAttemptAt());
        });
    };

    const std::vector<std::pair<std::int64_t, std::int64_t>> backOff{{1, 5}, {2, 10}, {3, 20}, {4, 40}};
    for (const auto& [attempts, delay] : backOff) {
        EXPECT_FALSE(processDue());
        EXPECT_EQ(state(), std::tuple(std::string("queued"), attempts, std::optional(clock + seconds(delay))));
        EXPECT_TRUE(processDue()) << "not due before its back-off ends";
        clock += seconds(delay);
    }
    EXPECT_FALSE(processDue());
    EXPECT_EQ(state(), std::tuple(std::string("needsReview"), std::int64_t(5), std::optional<store::Date>()));
    clock += seconds(3600);
    EXPECT_TRUE(processDue()) << "a record waiting for review is never due";
    EXPECT_EQ(std::get<1>(state()), 5);

    onMain([&] {
        EXPECT_EQ(PendingRuleEvaluationStore(*view_).summary(model::PendingRuleEvaluationState::needsReview, accountID),
                  1);
        return 0;
    });
    EXPECT_FALSE(retry()) << "the destination is still missing";
    EXPECT_EQ(state(), std::tuple(std::string("queued"), std::int64_t(1), std::optional(clock + seconds(5))));
}

TEST_F(RuleEvaluationTest, AMessageHeldByOneRunIsLeftAloneByAnother) {
    auto message = deliver("news@varek.test", "Weekly letter", "The secret word is plover.");
    addRule("Read plover", RuleField::body, "plover", MessageRuleAction::markRead, 0);
    holdFetch = true;
    auto first =
        foundation::spawnTask(main_.executor(), coordinator->rules().processDueRuleEvaluations(accountID), nullptr);
    ASSERT_TRUE(varek::testing::waitUntilSignalled([&] { return bodyFetches == 1; }, seconds(30)));

    EXPECT_TRUE(processDue()) << "nothing of its own to run";
    EXPECT_TRUE(retry());
    const auto evaluation = evaluationOf(message);
    ASSERT_TRUE(evaluation);
    EXPECT_EQ(onMain([&] { return evaluation->attemptCount(); }), 0);
    EXPECT_TRUE(onMain([&] { return coordinator->rules().ruleEvaluationsInFlight.peek().contains(message.id()); }));

    releaseFetch();
    EXPECT_TRUE(finish(std::move(first)));
    EXPECT_EQ(bodyFetches, 1);
    EXPECT_TRUE(onMain([&] { return message.isRead(); }));
    EXPECT_FALSE(evaluationOf(message));
    EXPECT_TRUE(onMain([&] { return coordinator->rules().ruleEvaluationsInFlight.peek().empty(); }));
}

TEST_F(RuleEvaluationTest, NewMailIsEvaluatedUnderLeasesAndNotForAnAccountBeingRemoved) {
    auto due = deliver("billing@varek.test", "Invoice 14", "Amount due");
    auto later = deliver("billing@varek.test", "Invoice 15", "Amount due");
    addRule("Flag invoices", RuleField::subject, "Invoice", MessageRuleAction::flag, 0);
    auto laterEvaluation = *evaluationOf(later);
    onMain([&] {
        laterEvaluation.setNextAttemptAt(clock + seconds(60));
        view_->save();
        return 0;
    });
    const std::vector<store::ObjectId> ids{due.object().objectId(), later.object().objectId()};

    onMainAwait(RuleEvaluation::enqueueRuleEvaluationsForNewMessages(coordinator, ids, {accountID}));
    onMain([&] {
        EXPECT_TRUE(due.isFlagged());
        EXPECT_FALSE(later.isFlagged()) << "not due yet";
        EXPECT_TRUE(coordinator->activeAccountActivities.peek().empty());
        return 0;
    });

    clock += seconds(60);
    const auto reservation = onMain([&] {
        coordinator->actions().isProcessingPendingActions.set(false);
        return coordinator->reserveAccountForRemoval(accountID);
    });
    onMainAwait(RuleEvaluation::enqueueRuleEvaluationsForNewMessages(coordinator, ids, {accountID}));
    EXPECT_FALSE(onMain([&] { return later.isFlagged(); }));
    onMain([&] {
        coordinator->releaseAccountRemovalReservation(reservation);
        return 0;
    });
}

TEST_F(RuleEvaluationTest, ARefusedGroupChangesNoneOfItsMessages) {
    auto first = deliver("billing@varek.test", "Invoice 16", "Amount due");
    auto second = deliver("billing@varek.test", "Invoice 17", "Amount due");
    const auto outcome = onMain([&]() -> std::optional<SyncCoordinatorError::Case> {
        // The second is already on its way elsewhere, so the move refuses it.
        second.setPendingActionRaw("move");
        model::RuleExecutionStore executions(*view_);
        try {
            coordinator->rules().commitRuleActions({MessageRuleAction::move, target->id()},
                                                   {{first, std::nullopt}, {second, std::nullopt}}, executions);
        } catch (const SyncCoordinatorError& error) {
            return error.kind();
        }
        return std::nullopt;
    });
    EXPECT_EQ(outcome, SyncCoordinatorError::Case::invalidMoveDestination);
    onMain([&] {
        EXPECT_EQ(&first.mailbox()->object(), &mailbox->object());
        EXPECT_FALSE(first.pendingActionRaw());
        EXPECT_TRUE(first.object().toOne("pendingRuleEvaluation")) << "the evaluation stays for its failure";
        return 0;
    });
}

TEST(RuleActionKey, KeysAreEqualExactlyWhenActionAndTargetAre) {
    using Key = RuleEvaluation::RuleActionKey;
    const auto inbox = store::Uuid::random();
    const auto archive = store::Uuid::random();
    const std::hash<Key> hash;
    EXPECT_EQ((Key{MessageRuleAction::markRead, std::nullopt}), (Key{MessageRuleAction::markRead, std::nullopt}));
    EXPECT_EQ(hash({MessageRuleAction::markRead, std::nullopt}), hash({MessageRuleAction::markRead, std::nullopt}));
    EXPECT_EQ(hash({MessageRuleAction::move, inbox}), hash({MessageRuleAction::move, inbox}));
    EXPECT_NE((Key{MessageRuleAction::move, inbox}), (Key{MessageRuleAction::move, archive}));
    EXPECT_NE((Key{MessageRuleAction::move, inbox}), (Key{MessageRuleAction::move, std::nullopt}));
    EXPECT_NE((Key{MessageRuleAction::flag, std::nullopt}), (Key{MessageRuleAction::unflag, std::nullopt}));
}

} // namespace
