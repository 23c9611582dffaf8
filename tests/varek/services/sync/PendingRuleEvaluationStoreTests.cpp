#include "varek/store/persistence/MailEntityKeys.h"

#include "RuleEvaluationFixture.h"

#include <functional>

namespace varek::services::testing {
namespace {

using model::PendingRuleEvaluation;
using model::PendingRuleEvaluationFailure;
using model::PendingRuleEvaluationState;
using std::chrono::seconds;

class PendingRuleEvaluationStoreTest : public RuleEvaluationFixture {
protected:
    void SetUp() override {
        RuleEvaluationFixture::SetUp();
        account = makeAccount();
        inbox = makeMailbox(*account, "INBOX", "inbox");
    }

    std::vector<store::Uuid> messageIDs(const std::vector<PendingRuleEvaluation>& records) {
        std::vector<store::Uuid> ids;
        for (const auto& record : records)
            ids.push_back(record.messageID());
        return ids;
    }

    std::int64_t recordCount() {
        return context().count(store::FetchRequest(std::string(PendingRuleEvaluation::entityName)));
    }

    std::optional<model::EmailAccount> account;
    std::optional<model::Mailbox> inbox;
};

TEST_F(PendingRuleEvaluationStoreTest, ASyncedMessageGetsOneQueuedRecordThatLaterCallsGiveBackUnchanged) {
    auto message = makeMessage(inbox, 7);
    auto record = queue(message);
    EXPECT_EQ(record.messageID(), message.id());
    EXPECT_EQ(record.accountID(), account->id());
    EXPECT_EQ(record.stateRaw(), "queued");
    EXPECT_EQ(record.attemptCount(), 0);
    EXPECT_EQ(record.createdAt(), clock);
    EXPECT_EQ(record.nextAttemptAt(), clock);
    EXPECT_FALSE(record.failureCodeRaw());
    context().save();

    record.setState(PendingRuleEvaluationState::needsReview);
    record.setAttemptCount(5);
    const auto again = PendingRuleEvaluationStore::enqueueForSyncedMessage(message, context(), clock + seconds(60));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id(), record.id());
    EXPECT_EQ(again->stateRaw(), "needsReview");
    EXPECT_EQ(again->attemptCount(), 5);
    EXPECT_EQ(again->createdAt(), clock);
}

TEST_F(PendingRuleEvaluationStoreTest, AStoredMessageThatLostItsLinkFindsItsRecordByMessageID) {
    auto message = makeMessage(inbox, 7);
    const auto record = queue(message);
    context().save();
    // A record left behind for the same message id (written elsewhere).
    record.object().setToOne("message", nullptr);
    context().save();

    const auto found = PendingRuleEvaluationStore::enqueueForSyncedMessage(message, context(), clock + seconds(60));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id(), record.id());
    EXPECT_EQ(found->object().toOne("message"), &message.object());
    EXPECT_EQ(found->createdAt(), clock);
    EXPECT_EQ(recordCount(), 1);
}

TEST_F(PendingRuleEvaluationStoreTest, OnlyMessagesRulesMayTouchGetARecord) {
    struct Case {
        const char* name;
        std::function<void(model::Message&)> arrange;
        bool eligible;
    };
    const std::vector<Case> cases{
        {"plain", [](model::Message&) {}, true},
        {"pending move", [](model::Message& m) { m.setPendingActionRaw("move"); }, true},
        {"draft flag", [](model::Message& m) { m.setIsDraft(true); }, false},
        {"pending delete", [](model::Message& m) { m.setPendingActionRaw("delete"); }, false},
        {"deleted flag", [](model::Message& m) { m.setIsDeletedFlag(true); }, false},
        {"UID 0", [](model::Message& m) { m.setUid(0); }, false},
        {"UID beyond 32 bits", [](model::Message& m) { m.setUid(4294967296); }, false},
        {"largest UID", [](model::Message& m) { m.setUid(4294967295); }, true},
        {"local draft payload",
         [](model::Message& m) {
             m.object().set(store::keys::message::protectedLocalDraftPayloadData, store::Bytes{1});
         },
         false},
        {"remote draft revision",
         [](model::Message& m) {
             m.object().set(store::keys::message::protectedRemoteDraftRevisionData, store::Bytes{1});
         },
         false},
        {"in Drafts", [&](model::Message& m) { m.setMailbox(makeMailbox(*account, "Drafts", "drafts")); }, false},
        {"no mailbox", [](model::Message& m) { m.setMailbox(std::nullopt); }, false},
        {"local archive",
         [&](model::Message& m) { m.setMailbox(makeMailbox(makeAccount(true, "localArchive"), "Imported")); }, false},
        {"disabled account", [&](model::Message& m) { m.setMailbox(makeMailbox(makeAccount(false), "INBOX")); }, true},
    };
    std::int64_t uid = 100;
    for (const auto& c : cases) {
        auto message = makeMessage(inbox, ++uid);
        c.arrange(message);
        EXPECT_EQ(PendingRuleEvaluationStore::isEligibleMessage(message, context()), c.eligible) << c.name;
        const auto record = PendingRuleEvaluationStore::enqueueForSyncedMessage(message, context(), clock);
        EXPECT_EQ(record.has_value(), c.eligible) << c.name;
    }
    auto deleted = makeMessage(inbox, 1);
    context().save();
    context().deleteObject(deleted.object());
    EXPECT_FALSE(PendingRuleEvaluationStore::isEligibleMessage(deleted, context()));
    auto other = store_->newContext(store::ContextOptions("other"));
    EXPECT_FALSE(PendingRuleEvaluationStore::isEligibleMessage(makeMessage(inbox, 2), *other));
}

TEST_F(PendingRuleEvaluationStoreTest, DueRecordsComeInOrderOfNextAttemptCreationAndIDForEnabledAccountsOnly) {
    const auto second = queue(makeMessage(inbox, 1), clock - seconds(10));
    const auto first = queue(makeMessage(inbox, 2), clock - seconds(20));
    const auto third = queue(makeMessage(inbox, 3), clock - seconds(10));
    third.object().set(store::keys::pendingRuleEvaluation::createdAt, clock - seconds(5));
    auto unscheduled = queue(makeMessage(inbox, 4));
    unscheduled.setNextAttemptAt(std::nullopt);
    queue(makeMessage(inbox, 5), clock + seconds(1));
    auto review = queue(makeMessage(inbox, 6), clock - seconds(30));
    review.setState(PendingRuleEvaluationState::needsReview);
    const auto otherAccount = makeAccount();
    const auto otherRecord = queue(makeMessage(makeMailbox(otherAccount, "INBOX", "inbox"), 1), clock - seconds(40));
    queue(makeMessage(makeMailbox(makeAccount(false), "INBOX", "inbox"), 1), clock - seconds(50));
    context().save();

    auto store = evaluationStore();
    using Ids = std::vector<store::Uuid>;
    EXPECT_EQ(messageIDs(store.dueEvaluations(std::nullopt, 100)),
              (Ids{unscheduled.messageID(), otherRecord.messageID(), first.messageID(), second.messageID(),
                   third.messageID()}));
    EXPECT_EQ(messageIDs(store.dueEvaluations(account->id(), 2)), (Ids{unscheduled.messageID(), first.messageID()}));
    EXPECT_TRUE(store.dueEvaluations(std::nullopt, 0).empty());
    clock += seconds(1);
    EXPECT_EQ(store.dueEvaluations(account->id(), 100).size(), 5u);
}

TEST_F(PendingRuleEvaluationStoreTest, NoFetchReturnsMoreThanFiveHundredRecords) {
    for (int uid = 1; uid <= 501; ++uid)
        queue(makeMessage(inbox, uid));
    context().save();
    auto store = evaluationStore();
    EXPECT_EQ(store.dueEvaluations(std::nullopt, 1000).size(), 500u);
    for (auto* object : context().fetch(store::FetchRequest(std::string(model::Message::entityName)))) {
        model::Message(*object).setIsDraft(true);
    }
    context().save();
    EXPECT_EQ(store.purgeInvalidEvaluations(1000), 500);
    EXPECT_EQ(recordCount(), 1);
}

TEST_F(PendingRuleEvaluationStoreTest, FailuresBackOffFiveTenTwentyFortySecondsThenWaitForReview) {
    auto record = queue(makeMessage(inbox, 1));
    context().save();
    auto store = evaluationStore();
    for (const std::int64_t delay : {5, 10, 20, 40}) {
        store.updateIfQueued(record, PendingRuleEvaluationFailure::bodyUnavailable);
        EXPECT_EQ(record.stateRaw(), "queued");
        EXPECT_EQ(record.nextAttemptAt(), clock + seconds(delay));
        EXPECT_EQ(record.failureCodeRaw(), "bodyUnavailable");
        EXPECT_FALSE(context().hasChanges()) << "each failure is saved";
    }
    EXPECT_EQ(record.attemptCount(), 4);
    store.updateIfQueued(record, PendingRuleEvaluationFailure::actionFailed);
    EXPECT_EQ(record.attemptCount(), 5);
    EXPECT_EQ(record.stateRaw(), "needsReview");
    EXPECT_FALSE(record.nextAttemptAt());
    EXPECT_EQ(record.failureCodeRaw(), "actionFailed");

    store.updateIfQueued(record, PendingRuleEvaluationFailure::destinationUnavailable);
    EXPECT_EQ(record.attemptCount(), 5);
    EXPECT_EQ(record.failureCodeRaw(), "actionFailed");
}

TEST_F(PendingRuleEvaluationStoreTest, AnOutOfRangeAttemptCountIsBroughtIntoRangeBeforeCounting) {
    auto many = queue(makeMessage(inbox, 1));
    many.setAttemptCount(7);
    auto negative = queue(makeMessage(inbox, 2));
    negative.setAttemptCount(-3);
    context().save();
    auto store = evaluationStore();
    store.updateIfQueued(many, PendingRuleEvaluationFailure::configurationChanged);
    store.updateIfQueued(negative, PendingRuleEvaluationFailure::configurationChanged);
    EXPECT_EQ(many.attemptCount(), 5);
    EXPECT_EQ(many.stateRaw(), "needsReview");
    EXPECT_EQ(negative.attemptCount(), 1);
    EXPECT_EQ(negative.nextAttemptAt(), clock + seconds(5));
}

TEST_F(PendingRuleEvaluationStoreTest, AFailureOfADisabledAccountOrOfAnotherContextChangesNothing) {
    auto disabled = makeAccount();
    auto record = queue(makeMessage(makeMailbox(disabled, "INBOX"), 1));
    disabled.setIsEnabled(false);
    context().save();
    auto store = evaluationStore();
    store.updateIfQueued(record, PendingRuleEvaluationFailure::actionFailed);
    EXPECT_EQ(record.attemptCount(), 0);

    auto other = store_->newContext(store::ContextOptions("other"));
    PendingRuleEvaluationStore otherStore(*other, [this] { return clock; });
    const auto mine = queue(makeMessage(inbox, 2));
    otherStore.updateIfQueued(mine, PendingRuleEvaluationFailure::actionFailed);
    EXPECT_EQ(mine.attemptCount(), 0);
}

TEST_F(PendingRuleEvaluationStoreTest, AFailedSaveLeavesTheRecordAsItWasAndThrows) {
    auto record = queue(makeMessage(inbox, 1));
    context().save();
    // An unsaved duplicate of the record's message id makes the save fail.
    auto duplicate = PendingRuleEvaluation::insert(context());
    duplicate.setMessageID(record.messageID());
    duplicate.setAccountID(record.accountID());
    duplicate.setCreatedAt(clock);

    auto store = evaluationStore();
    EXPECT_ANY_THROW(store.updateIfQueued(record, PendingRuleEvaluationFailure::actionFailed));
    EXPECT_EQ(record.attemptCount(), 0);
    EXPECT_EQ(record.nextAttemptAt(), clock);
    EXPECT_FALSE(record.failureCodeRaw());
    EXPECT_TRUE(duplicate.isLive()) << "changes made before the transaction stay pending";
}

TEST_F(PendingRuleEvaluationStoreTest, PurgeDeletesTheOldestRecordsThatCanNoLongerApply) {
    const auto valid = queue(makeMessage(inbox, 1), clock - seconds(100));
    auto draft = makeMessage(inbox, 2);
    queue(draft, clock - seconds(90));
    auto moved = makeMessage(inbox, 3);
    const auto movedRecord = queue(moved, clock - seconds(80));
    auto foreign = makeMessage(inbox, 4);
    auto foreignRecord = queue(foreign, clock - seconds(70));
    auto orphan = queue(makeMessage(inbox, 5), clock - seconds(60));
    auto disabledAccount = makeAccount();
    const auto disabled = queue(makeMessage(makeMailbox(disabledAccount, "INBOX"), 1), clock - seconds(50));
    auto archived = makeMessage(inbox, 6);
    queue(archived, clock - seconds(40));
    context().save();

    draft.setIsDraft(true);
    moved.setMailbox(makeMailbox(makeAccount(), "INBOX"));
    foreignRecord.setMessageID(store::Uuid::random());
    orphan.setMessage(nullptr);
    disabledAccount.setIsEnabled(false);
    archived.setPendingActionRaw("delete");
    context().save();

    auto store = evaluationStore();
    EXPECT_EQ(store.purgeInvalidEvaluations(0), 0);
    EXPECT_EQ(store.purgeInvalidEvaluations(2), 2);
    EXPECT_FALSE(movedRecord.isLive()) << "the oldest invalid ones go first";
    EXPECT_TRUE(foreignRecord.isLive());
    EXPECT_EQ(store.purgeInvalidEvaluations(100), 3);
    EXPECT_TRUE(valid.isLive());
    EXPECT_TRUE(disabled.isLive()) << "a disabled account does not make a record invalid";
    EXPECT_EQ(recordCount(), 2);
    EXPECT_FALSE(context().hasChanges());

    makeMessage(inbox, 9);
    EXPECT_EQ(store.purgeInvalidEvaluations(100), 0);
    EXPECT_TRUE(context().hasChanges()) << "nothing to purge saves nothing";
}

TEST_F(PendingRuleEvaluationStoreTest, RequeuePutsEligibleRecordsBackDueNowWithoutHistory) {
    auto reviewed = queue(makeMessage(inbox, 1), clock - seconds(600));
    reviewed.setState(PendingRuleEvaluationState::needsReview);
    reviewed.setAttemptCount(5);
    reviewed.setNextAttemptAt(std::nullopt);
    reviewed.setFailure(PendingRuleEvaluationFailure::actionFailed);
    auto draft = makeMessage(inbox, 2);
    auto draftRecord = queue(draft, clock - seconds(600));
    draftRecord.setState(PendingRuleEvaluationState::needsReview);
    context().save();
    draft.setIsDraft(true);
    context().save();

    clock += seconds(30);
    auto store = evaluationStore();
    store.requeueEligibleEvaluations({reviewed, draftRecord});
    EXPECT_EQ(reviewed.stateRaw(), "queued");
    EXPECT_EQ(reviewed.attemptCount(), 0);
    EXPECT_EQ(reviewed.nextAttemptAt(), clock);
    EXPECT_FALSE(reviewed.failureCodeRaw());
    EXPECT_EQ(draftRecord.stateRaw(), "needsReview");
    EXPECT_FALSE(context().hasChanges());

    makeMessage(inbox, 9);
    store.requeueEligibleEvaluations({draftRecord});
    EXPECT_TRUE(context().hasChanges()) << "no eligible record, no transaction";
}

TEST_F(PendingRuleEvaluationStoreTest, SummaryCountsRecordsByStateAndAccount) {
    queue(makeMessage(inbox, 1));
    queue(makeMessage(inbox, 2)).setState(PendingRuleEvaluationState::needsReview);
    queue(makeMessage(makeMailbox(makeAccount(), "INBOX"), 1));
    context().save();
    auto store = evaluationStore();
    EXPECT_EQ(store.summary(PendingRuleEvaluationState::queued, std::nullopt), 2);
    EXPECT_EQ(store.summary(PendingRuleEvaluationState::queued, account->id()), 1);
    EXPECT_EQ(store.summary(PendingRuleEvaluationState::needsReview, std::nullopt), 1);
}

} // namespace
} // namespace varek::services::testing
