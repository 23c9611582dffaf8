#include "varek/services/actions/PendingActionStates.h"

#include "varek/services/sync/PendingMessageMutationQueue.h"
#include "varek/store/TransactionalMutation.h"
#include "varek/store/persistence/MailEntityKeys.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include "../../model/ModelStoreFixture.h"

#include <gtest/gtest.h>

namespace varek::services {
namespace {

using Command = IMAPMessageMutationCommand;
using ostrel::imap::MessageMoveStage;
namespace receiptKeys = store::keys::messageMutationReceipt;

class PendingActionStatesTest : public model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        account_ = makeAccount();
        inbox_ = makeMailbox(*account_, "INBOX", "inbox");
        archive_ = makeMailbox(*account_, "Archive", "archive");
        inbox_->setMessageCount(5);
        inbox_->setUnreadCount(2);
        archive_->setMessageCount(1);
    }

    // An unread message already moved locally from INBOX (UID 31) to Archive.
    model::Message queuedMove() {
        auto message = makeMessage(archive_, 31);
        message.setIsRead(false);
        message.setMessageId(" <Abc@Example.com> ");
        message.setPendingActionRaw("move");
        message.setPendingActionStatusRaw("queued");
        message.setPendingSourceMailboxPath("INBOX");
        message.object().set(store::keys::message::pendingSourceUID, std::int64_t(31));
        message.setPendingDestinationMailboxPath("Archive");
        return message;
    }

    model::MessageMutationReceipt checkpoint(model::Message& message, IMAPMessageMutationObservation observation = {}) {
        observation.sourceUIDValidity = 7;
        return createMutationCheckpoint(clock_, message, *inbox_, archive_, *account_, MessagePendingAction::move,
                                        MessageMutationMethod::nativeMove, Command::nativeMove, observation,
                                        context());
    }

    std::int64_t receiptCount() { return context().count(store::FetchRequest("MessageMutationReceipt")); }

    store::Date now_ = store::Date(std::chrono::seconds(1'800'000'000));
    MutationClock clock_ = [this] { return now_; };
    std::optional<model::EmailAccount> account_;
    std::optional<model::Mailbox> inbox_;
    std::optional<model::Mailbox> archive_;
};

TEST_F(PendingActionStatesTest, PlansFollowTheServerCapabilities) {
    using M = MessageMutationMethod;
    struct Case {
        MessagePendingAction action;
        bool move, uidPlus;
        MessageMutationPlan plan;
    };
    const Case cases[] = {
        {MessagePendingAction::move, true, false, {M::nativeMove, Command::nativeMove}},
        {MessagePendingAction::move, false, true, {M::copyStoreExpunge, Command::copy}},
        {MessagePendingAction::move, false, false, {M::copyStoreDeferredExpunge, Command::copy}},
        {MessagePendingAction::remove, true, true, {M::deleteStoreExpunge, Command::storeDeleted}},
        {MessagePendingAction::remove, true, false, {M::deleteStoreDeferredExpunge, Command::storeDeleted}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageMutationPlan(c.action, c.move, c.uidPlus), c.plan) << rawValue(c.plan.method);
}

TEST_F(PendingActionStatesTest, FirstCheckpointRecordsTheServerStateOnceAndReappliesAFailedMove) {
    auto message = queuedMove();
    IMAPMessageMutationObservation observation;
    observation.destinationUIDValidity = 9;
    observation.destinationCandidateUIDs = {40, 12, 15};
    auto receipt = checkpoint(message, observation);
    EXPECT_EQ(message.pendingActionStatusRaw(), "processing");
    auto& row = receipt.object();
    EXPECT_EQ(row.optional(receiptKeys::normalizedMessageID), "abc@example.com");
    EXPECT_EQ(row.optional(receiptKeys::sourceUIDValidityRaw), 7);
    EXPECT_EQ(row.optional(receiptKeys::destinationBaselineUIDValidityRaw), 9);
    EXPECT_EQ(receipt.destinationBaselineUIDs(), (std::set<std::uint32_t>{12, 15, 40}));
    EXPECT_EQ(receipt.attemptCount(), 0);
    EXPECT_EQ(receipt.commandRaw(), "nativeMove");
    EXPECT_EQ(receipt.stageRaw(), "preCommand");

    // A roll-back puts the message back in INBOX; the next attempt moves it
    // to Archive again and keeps the stored receipt as it is.
    rollBackMessageAction(receipt, message, inbox_, archive_, "refused", *account_, context());
    EXPECT_EQ(message.mailbox(), inbox_);
    EXPECT_EQ(message.pendingActionStatusRaw(), "failed");
    EXPECT_EQ(inbox_->messageCount(), 6);
    EXPECT_EQ(archive_->messageCount(), 0);
    EXPECT_EQ(receiptCount(), 0);
    auto again = checkpoint(message);
    EXPECT_EQ(message.mailbox(), archive_);
    EXPECT_EQ(inbox_->messageCount(), 5);
    EXPECT_EQ(inbox_->unreadCount(), 2);
    EXPECT_EQ(archive_->messageCount(), 1);
    EXPECT_EQ(archive_->unreadCount(), 1);
    recordCommandCheckpoint(again, Command::nativeMove, clock_, message);
    auto same = checkpoint(message);
    EXPECT_EQ(same.id(), again.id());
    EXPECT_EQ(same.attemptCount(), 1);
}

TEST_F(PendingActionStatesTest, CheckpointWithoutAUsableSourceUIDKeepsNothing) {
    auto message = queuedMove();
    message.setPendingActionStatusRaw("failed");
    message.setMailbox(inbox_);
    message.object().set(store::keys::message::pendingSourceUID, std::int64_t(0));
    context().save();
    try {
        store::saveTransactionally(context(), [&] { checkpoint(message); });
        FAIL() << "accepted a source UID of 0";
    } catch (const IMAPMessageMutationError& error) {
        EXPECT_EQ(error.kind(), IMAPMessageMutationError::Case::definitivelyRejected);
        EXPECT_EQ(error.message(), "The local pending action has no valid source UID.");
    }
    EXPECT_EQ(receiptCount(), 0);
    EXPECT_EQ(message.mailbox(), inbox_);
    EXPECT_EQ(archive_->messageCount(), 1);
    EXPECT_FALSE(context().hasChanges());
}

TEST_F(PendingActionStatesTest, StagesUnknownOutcomesAndFinalStates) {
    auto message = queuedMove();
    auto receipt = checkpoint(message);
    recordMutationStage(receipt, MessageMoveStage::expungeAccepted, 9, std::vector<IMAPUIDMapping>{{30, 3}, {31, 4}},
                        clock_);
    EXPECT_EQ(receipt.destinationUIDRaw(), 4);
    EXPECT_EQ(receipt.destinationUIDValidityRaw(), 9);
    // Without a mapping list (STORE, EXPUNGE) the identity stays.
    recordMutationStage(receipt, MessageMoveStage::storeAccepted, std::nullopt, std::nullopt, clock_);
    EXPECT_EQ(receipt.destinationUIDRaw(), 4);
    // An empty mapping list clears it.
    recordMutationStage(receipt, MessageMoveStage::copyAccepted, 9, std::vector<IMAPUIDMapping>{}, clock_);
    EXPECT_EQ(receipt.destinationUIDRaw(), std::nullopt);

    recordUnknownMutationOutcome(receipt, Command::copy, clock_, message, "connection lost", *account_);
    EXPECT_EQ(receipt.certaintyRaw(), "responseUnknown");
    EXPECT_EQ(receipt.lastErrorCodeRaw(), "copy");
    EXPECT_EQ(account_->syncError(), "connection lost");
    recordCommandCheckpoint(receipt, Command::copy, clock_, message);
    EXPECT_EQ(receipt.certaintyRaw(), std::nullopt);
    EXPECT_EQ(receipt.lastErrorCodeRaw(), std::nullopt);
    EXPECT_EQ(receipt.attemptCount(), 1);

    // The destination UID is not the message's: the sync must find it.
    recordMutationStage(receipt, MessageMoveStage::copyAccepted, 9, std::vector<IMAPUIDMapping>{{31, 77}}, clock_);
    finalizeMessageMutation(*account_, receipt, message, context());
    EXPECT_EQ(message.pendingActionStatusRaw(), "awaitingSync");
    EXPECT_EQ(message.pendingSourceMailboxPath(), "INBOX");
    EXPECT_EQ(account_->syncError(), std::nullopt);
    EXPECT_EQ(receiptCount(), 0);

    // The identity is known and matches: no trace of the action is left.
    auto matched = queuedMove();
    auto matchedReceipt = checkpoint(matched);
    recordMutationStage(matchedReceipt, MessageMoveStage::expungeAccepted, 9,
                        std::vector<IMAPUIDMapping>{{31, 31}}, clock_);
    finalizeMessageMutation(*account_, matchedReceipt, matched, context());
    EXPECT_EQ(matched.pendingActionRaw(), std::nullopt);
    EXPECT_EQ(matched.pendingActionStatusRaw(), std::nullopt);
}

TEST_F(PendingActionStatesTest, DeletesRollBackInPlaceAndFinishByRemovingTheMessage) {
    auto message = makeMessage(inbox_, 8);
    message.setIsRead(true);
    message.setPendingActionRaw("delete");
    message.setPendingActionStatusRaw("queued");
    message.setPendingSourceMailboxPath("INBOX");
    message.object().set(store::keys::message::pendingSourceUID, std::int64_t(8));
    auto receipt = createMutationCheckpoint(clock_, message, *inbox_, std::nullopt, *account_,
                                            MessagePendingAction::remove, MessageMutationMethod::deleteStoreExpunge,
                                            Command::storeDeleted, {}, context());
    EXPECT_EQ(receipt.commandRaw(), "storeDeleted");
    EXPECT_EQ(receipt.object().optional(receiptKeys::destinationMailboxPath), std::nullopt);
    EXPECT_TRUE(receipt.destinationBaselineUIDs().empty());
    rollBackMessageAction(receipt, message, inbox_, std::nullopt, "refused", *account_, context());
    EXPECT_EQ(message.mailbox(), inbox_);
    EXPECT_EQ(inbox_->messageCount(), 6);
    EXPECT_EQ(inbox_->unreadCount(), 2);

    auto retry = createMutationCheckpoint(clock_, message, *inbox_, std::nullopt, *account_,
                                          MessagePendingAction::remove, MessageMutationMethod::deleteStoreExpunge,
                                          Command::storeDeleted, {}, context());
    EXPECT_EQ(inbox_->messageCount(), 5);
    finalizeMessageMutation(*account_, retry, message, context());
    EXPECT_FALSE(message.isLive());
}

TEST_F(PendingActionStatesTest, EligibilityWaitsForFlagChangesAndNeverTakesReviewedOrAwaitedActions) {
    inbox_->setUidValidity(7);
    PendingMessageMutationQueue queue(context_, clock_);
    auto message = makeMessage(inbox_, 5);
    auto flagRow = queue.enqueue(message, model::MessageMutationFlag::flagged(), true);
    message.setPendingActionRaw("delete");
    message.setPendingActionStatusRaw("queued");
    std::unordered_map<store::Uuid, model::MessageMutationReceipt> receipts;
    EXPECT_FALSE(isEligibleForPendingActionProcessing(message, {}, receipts));
    queue.markRetrying({flagRow}, "x");
    EXPECT_FALSE(isEligibleForPendingActionProcessing(message, {}, receipts));
    queue.markNeedsReview({flagRow}, "x");
    EXPECT_TRUE(isEligibleForPendingActionProcessing(message, {}, receipts));
    EXPECT_FALSE(isEligibleForPendingActionProcessing(message, {message.object().objectId()}, receipts));

    const std::pair<std::optional<std::string>, bool> withoutReceipt[] = {
        {"queued", true}, {"processing", false}, {"awaitingSync", false},
        {"failed", true}, {"Queued", true},      {std::nullopt, true}};
    for (const auto& [status, eligible] : withoutReceipt) {
        message.setPendingActionStatusRaw(status);
        EXPECT_EQ(isEligibleForPendingActionProcessing(message, {}, receipts), eligible) << status.value_or("none");
    }
    auto receipt = model::MessageMutationReceipt::insert(context());
    receipt.object().set(receiptKeys::statusRaw, std::string("active"));
    receipts.emplace(message.id(), receipt);
    message.setPendingActionStatusRaw("processing");
    EXPECT_TRUE(isEligibleForPendingActionProcessing(message, {}, receipts));
    receipt.object().set(receiptKeys::statusRaw, std::string("needsReview"));
    message.setPendingActionStatusRaw("failed");
    EXPECT_FALSE(isEligibleForPendingActionProcessing(message, {}, receipts));
}

TEST(ResumeDecisionTest, InterruptedActionsAreSettledOnlyOnWhatTheServerShows) {
    using D = ResumeDecision;
    struct Seen {
        bool epoch = true, exists = true, deleted = false, idMatches = true, destinationEpoch = true,
             ambiguous = false;
        std::vector<std::uint32_t> candidates = {};
    };
    struct Case {
        const char* name;
        Seen seen;
        bool isMove;
        Command command;
        bool copyAccepted;
        bool uidPlus;
        D expected;
    };
    const auto review = [](std::string_view code) { return D{D::Review{code}}; };
    const auto next = [](Command command) { return D{D::Continue{command}}; };
    const D accepted{D::Accepted{}};
    const Case cases[] = {
        {"source renumbered", {.epoch = false}, false, Command::storeDeleted, false, true,
         review("sourceUIDValidityChanged")},
        {"source UID reused", {.idMatches = false}, true, Command::nativeMove, false, true,
         review("sourceIdentityChanged")},
        {"destination renumbered", {.destinationEpoch = false}, true, Command::copy, false, true,
         review("destinationUIDValidityChanged")},
        {"destination ambiguous", {.ambiguous = true, .candidates = {4, 9}}, true, Command::copy, false, true,
         review("destinationIdentityAmbiguous")},
        {"delete skips the destination gates", {.exists = false, .destinationEpoch = false, .ambiguous = true},
         false, Command::storeDeleted, false, true, accepted},
        {"MOVE done", {.exists = false, .candidates = {7}}, true, Command::nativeMove, false, true, accepted},
        {"MOVE not done", {}, true, Command::nativeMove, false, true, next(Command::nativeMove)},
        {"MOVE half seen", {.candidates = {7}}, true, Command::nativeMove, false, true,
         review("nativeMoveStateDiverged")},
        {"MOVE lost", {.exists = false}, true, Command::nativeMove, false, true, review("nativeMoveStateDiverged")},
        {"COPY done", {.candidates = {7}}, true, Command::copy, false, true, next(Command::storeDeleted)},
        {"COPY done, original gone", {.exists = false, .candidates = {7}}, true, Command::copy, false, true,
         accepted},
        {"COPY not done", {}, true, Command::copy, false, true, next(Command::copy)},
        {"COPY accepted, copy not found", {}, true, Command::copy, true, true,
         review("copyAcceptanceCouldNotBeLocated")},
        {"COPY and original gone", {.exists = false}, true, Command::copy, false, true,
         review("copyAcceptanceCouldNotBeLocated")},
        {"STORE not done", {}, false, Command::storeDeleted, false, true, next(Command::storeDeleted)},
        {"STORE done, expunge follows", {.deleted = true}, false, Command::storeDeleted, false, true,
         next(Command::uidExpunge)},
        {"STORE done, no UIDPLUS", {.deleted = true}, false, Command::storeDeleted, false, false, accepted},
        {"EXPUNGE not done", {.deleted = true}, false, Command::uidExpunge, false, true, next(Command::uidExpunge)},
        {"EXPUNGE, flag removed", {}, false, Command::uidExpunge, false, true, review("deletedFlagWasRemoved")},
        {"move expunged, copy found", {.exists = false, .candidates = {3}}, true, Command::uidExpunge, false, true,
         accepted},
        {"move expunged, copy missing", {.exists = false}, true, Command::uidExpunge, false, true,
         review("destinationCopyMissing")},
    };
    for (const auto& c : cases) {
        IMAPMessageMutationObservation seen;
        seen.sourceEpochMatches = c.seen.epoch;
        seen.sourceExists = c.seen.exists;
        seen.sourceIsDeleted = c.seen.deleted;
        seen.sourceMessageIDMatches = c.seen.idMatches;
        seen.destinationEpochMatches = c.seen.destinationEpoch;
        seen.destinationSearchWasAmbiguous = c.seen.ambiguous;
        seen.destinationCandidateUIDs = c.seen.candidates;
        EXPECT_EQ(decideResume(seen, c.isMove, c.command, c.copyAccepted, c.uidPlus), c.expected) << c.name;
    }
}

} // namespace
} // namespace varek::services
