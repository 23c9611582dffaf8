#include "varek/services/sync/PendingMessageMutationQueue.h"

#include "varek/services/imap/IMAPMutationOutcomes.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include "../../model/ModelStoreFixture.h"

#include <gtest/gtest.h>

namespace varek::services {
namespace {

using model::MessageMutationFlag;
using namespace std::chrono_literals;

class PendingMessageMutationQueueTest : public model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        queue_ = std::make_unique<PendingMessageMutationQueue>(context_, [this] { return now_; });
        account_ = makeAccount();
        inbox_ = makeMailbox(*account_, "INBOX", "inbox");
        inbox_->setUidValidity(7);
    }

    std::int64_t rowCount() {
        return context().count(store::FetchRequest(std::string(PendingMessageMutation::entityName)));
    }

    PendingMessageMutationError::Case enqueueFailure(model::Message message, const MessageMutationFlag& flag) {
        try {
            queue_->enqueue(message, flag, true);
        } catch (const PendingMessageMutationError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "enqueue accepted " << flag.rawValue();
        return PendingMessageMutationError::Case::remoteIdentityUnavailable;
    }

    store::Date now_ = store::Date(std::chrono::seconds(1'800'000'000));
    std::unique_ptr<PendingMessageMutationQueue> queue_;
    std::optional<model::EmailAccount> account_;
    std::optional<model::Mailbox> inbox_;
};

TEST_F(PendingMessageMutationQueueTest, LaterChangeOfTheSameFlagReplacesTheEarlierOneInPlace) {
    auto message = makeMessage(inbox_, 42);
    auto first = queue_->enqueue(message, MessageMutationFlag::seen(), true);
    const auto createdAt = first.createdAt();
    queue_->markRetrying({first}, "connection lost");
    queue_->markNeedsReview({first}, "gave up");
    EXPECT_TRUE(queue_->dueMutations(std::nullopt, std::nullopt).empty());
    EXPECT_TRUE(queue_->dueMutations(std::nullopt, now_ + 24h).empty());

    now_ += 5min;
    auto second = queue_->enqueue(message, MessageMutationFlag::seen(), false);
    EXPECT_EQ(second, first);
    EXPECT_EQ(rowCount(), 1);
    EXPECT_FALSE(second.desiredState());
    EXPECT_EQ(second.stateRaw(), "queued");
    EXPECT_EQ(second.createdAt(), createdAt);
    EXPECT_EQ(second.attemptCount(), 1);
    EXPECT_EQ(second.nextAttemptAt(), now_);
    EXPECT_FALSE(second.lastError());
    EXPECT_EQ(second.message(), std::optional<model::Message>(message));

    // Another flag of the same message is a row of its own; the store's
    // uniqueness rule accepts both.
    auto flagged = queue_->enqueue(message, MessageMutationFlag::flagged(), true);
    EXPECT_EQ(flagged.mailboxPath(), "INBOX");
    EXPECT_EQ(flagged.uidValidity(), 7);
    EXPECT_EQ(flagged.uid(), 42);
    EXPECT_EQ(flagged.accountID(), account_->id());
    EXPECT_NO_THROW(context().save());
    EXPECT_EQ(queue_->dueMutations(account_->id(), now_), (std::vector{second, flagged}));
    EXPECT_TRUE(queue_->dueMutations(store::Uuid::random(), now_).empty());
}

TEST_F(PendingMessageMutationQueueTest, MessagesWithoutAStableServerIdentityAreRefused) {
    auto withoutValidity = makeMailbox(*account_, "Other");
    auto zeroValidity = makeMailbox(*account_, "Zero");
    zeroValidity.setUidValidity(0);
    auto pendingMove = makeMessage(inbox_, 3);
    pendingMove.setPendingActionRaw("move");
    auto pendingDelete = makeMessage(inbox_, 4);
    pendingDelete.setPendingActionRaw("delete");
    const std::vector<std::pair<const char*, model::Message>> cases = {
        {"pending move", pendingMove},
        {"pending delete", pendingDelete},
        {"UID 0", makeMessage(inbox_, 0)},
        {"UID above 32 bits", makeMessage(inbox_, 4294967296LL)},
        {"no mailbox", makeMessage(std::nullopt, 5)},
        {"no UIDVALIDITY", makeMessage(withoutValidity, 6)},
        {"UIDVALIDITY 0", makeMessage(zeroValidity, 7)},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(enqueueFailure(message, MessageMutationFlag::flagged()),
                  PendingMessageMutationError::Case::remoteIdentityUnavailable);
    }
    EXPECT_EQ(rowCount(), 0);
    // A move that is not a pending move or delete does not block it.
    auto other = makeMessage(inbox_, 8);
    other.setPendingActionRaw("archive-later");
    EXPECT_NO_THROW(queue_->enqueue(other, MessageMutationFlag::seen(), true));
}

TEST_F(PendingMessageMutationQueueTest, KeywordsAreCheckedBeforeTheMessage) {
    auto message = makeMessage(inbox_, 9);
    EXPECT_NO_THROW(queue_->enqueue(message, MessageMutationFlag::keyword("$Label1"), true));
    const std::vector<std::string> invalid = {"",   "a b", "a\tb", "a\nb", "(", ")",          "{",
                                              "%",  "*",   "\\",   "]",    "\"", "\x01x", std::string(256, 'k')};
    for (const auto& keyword : invalid) {
        SCOPED_TRACE(keyword);
        EXPECT_EQ(enqueueFailure(message, MessageMutationFlag::keyword(keyword)),
                  PendingMessageMutationError::Case::invalidKeyword);
    }
    EXPECT_EQ(enqueueFailure(makeMessage(std::nullopt, 0), MessageMutationFlag::keyword("a b")),
              PendingMessageMutationError::Case::invalidKeyword);
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(PendingMessageMutationQueueTest, RetriesBackOffAndDueSelectionFollowsTheClock) {
    auto first = queue_->enqueue(makeMessage(inbox_, 1), MessageMutationFlag::seen(), true);
    now_ += 1s;
    auto second = queue_->enqueue(makeMessage(inbox_, 2), MessageMutationFlag::seen(), true);

    for (int call = 0; call < 3; ++call)
        queue_->markRetrying({first}, "timed out");
    EXPECT_EQ(first.stateRaw(), "retrying");
    EXPECT_EQ(first.attemptCount(), 3);
    EXPECT_EQ(first.lastError(), "timed out");
    EXPECT_EQ(first.nextAttemptAt(), now_ + 40s);

    EXPECT_EQ(queue_->dueMutations(std::nullopt, now_), std::vector{second});
    EXPECT_EQ(queue_->dueMutations(std::nullopt, now_ + 40s), (std::vector{first, second}));
    // Without a due date every queued and retrying row is due, oldest first.
    EXPECT_EQ(queue_->dueMutations(std::nullopt, std::nullopt), (std::vector{first, second}));

    for (int call = 3; call < 12; ++call)
        queue_->markRetrying({first}, "timed out");
    EXPECT_EQ(first.attemptCount(), 12);
    EXPECT_EQ(first.nextAttemptAt(), now_ + 1280s);
    EXPECT_EQ(PendingMessageMutationQueue::retryDelay(1), 10s);
    EXPECT_EQ(PendingMessageMutationQueue::retryDelay(8), 1280s);
}

TEST_F(PendingMessageMutationQueueTest, CompletionClearsOnlyTheLegacyReadStateItSettled) {
    auto stale = makeMessage(inbox_, 1);
    stale.setPendingReadStateRaw(true);
    auto settled = makeMessage(inbox_, 2);
    settled.setPendingReadStateRaw(true);
    auto staleRow = queue_->enqueue(stale, MessageMutationFlag::seen(), false);
    auto settledRow = queue_->enqueue(settled, MessageMutationFlag::seen(), true);
    auto flaggedRow = queue_->enqueue(settled, MessageMutationFlag::flagged(), true);

    queue_->removeCompleted({staleRow, settledRow, flaggedRow});
    EXPECT_EQ(rowCount(), 0);
    EXPECT_EQ(stale.pendingReadStateRaw(), true);
    EXPECT_EQ(settled.pendingReadStateRaw(), std::nullopt);

    // A message with a pending move: the row addresses where it comes from.
    auto archive = makeMailbox(*account_, "Archive", "archive");
    archive.setUidValidity(9);
    auto moving = makeMessage(inbox_, 3);
    auto movingRow = queue_->enqueue(moving, MessageMutationFlag::seen(), true);
    moving.setPendingReadStateRaw(true);
    moving.setPendingActionRaw("move");
    moving.setPendingSourceMailboxPath("INBOX");
    moving.object().set(store::keys::message::pendingSourceUID, std::int64_t(3));
    moving.setMailbox(archive);
    queue_->removeCompleted({movingRow});
    EXPECT_EQ(moving.pendingReadStateRaw(), std::nullopt);
}

TEST_F(PendingMessageMutationQueueTest, ReportsSkipRowsOfOtherContextsAndDeletedRows) {
    auto row = queue_->enqueue(makeMessage(inbox_, 1), MessageMutationFlag::seen(), true);
    context().save();
    auto otherContext = store_->newContext(store::ContextOptions("other"));
    PendingMessageMutation foreign(otherContext->existingObject(row.object().objectId()));
    queue_->markRetrying({foreign}, "x");
    queue_->markNeedsReview({foreign}, "x");
    queue_->removeCompleted({foreign});
    EXPECT_FALSE(otherContext->hasChanges());

    context().deleteObject(row.object());
    queue_->markRetrying({row}, "x");
    EXPECT_EQ(row.attemptCount(), 0);
}

TEST_F(PendingMessageMutationQueueTest, LegacyReadStatesBecomeQueuedChanges) {
    auto legacy = makeMessage(inbox_, 1);
    legacy.setPendingReadStateRaw(false);
    auto orphan = makeMessage(std::nullopt, 2);
    orphan.setPendingReadStateRaw(true);
    auto alreadyQueued = makeMessage(inbox_, 3);
    auto existing = queue_->enqueue(alreadyQueued, MessageMutationFlag::seen(), true);
    queue_->markNeedsReview({existing}, "gave up");
    alreadyQueued.setPendingReadStateRaw(false);
    context().save();

    queue_->migrateLegacyReadStates();
    EXPECT_EQ(rowCount(), 2);
    auto due = queue_->dueMutations(std::nullopt, std::nullopt);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].message(), std::optional<model::Message>(legacy));
    EXPECT_FALSE(due[0].desiredState());
    EXPECT_EQ(legacy.pendingReadStateRaw(), false);
    EXPECT_EQ(orphan.pendingReadStateRaw(), true);
    EXPECT_EQ(existing.stateRaw(), "needsReview");
}

} // namespace
} // namespace varek::services
