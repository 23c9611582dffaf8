// The entry points' local effect and refusals, with no server involved:
// the coordinator is kept "in a run" so that their processing requests only
// mark another run as wanted.
#include "varek/foundation/VarekError.h"
#include "varek/services/runtime/SyncServices.h"
#include "varek/services/sync/PendingMessageMutationQueue.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include "../sync/SyncTestSupport.h"

namespace varek::services::testing {
namespace {

class MessageActionEntryPointTest : public SyncStoreTest {
protected:
    void SetUp() override {
        coordinator_ = onMain([&] {
            SyncCoordinator::Dependencies dependencies;
            dependencies.blockingPool = &blocking_;
            dependencies.mainExecutor = main_.executor();
            auto coordinator = makeSyncServices(std::move(dependencies));
            coordinator->configure(view_);
            if (!coordinator->messageMutationQueue.peek()) {
                coordinator->messageMutationQueue.set(
                    std::make_shared<PendingMessageMutationQueue>(view_, coordinator->clock()));
            }
            coordinator->actions().isProcessingPendingActions.set(true);
            coordinator->actions().deletedMessageFilesCleaner.set(
                [this](const std::vector<store::Uuid>& drafts, const std::vector<LocalArchiveMessageArtifact>&,
                       const std::optional<std::filesystem::path>&) {
                    cleanedDrafts_.insert(cleanedDrafts_.end(), drafts.begin(), drafts.end());
                });
            return coordinator;
        });
        onMain([&] {
            account_ = addAccount(sharedDovecot(), "bob");
            account_->setIsEnabled(true);
            inbox_ = addMailbox(*account_, "INBOX", "inbox");
            trash_ = addMailbox(*account_, "Trash", "trash");
            for (auto* mailbox : {&*inbox_, &*trash_})
                mailbox->setUidValidity(5);
            view_->save();
            return 0;
        });
    }

    void TearDown() override {
        onMain([&] {
            coordinator_.reset();
            return 0;
        });
    }

    model::Message message(model::Mailbox mailbox, std::int64_t uid, bool read = false) {
        auto message = model::Message::insert(*view_);
        message.setUid(uid);
        message.setSubject("s");
        message.setFromAddress("a@varek.test");
        message.setSnippet("");
        message.setDate(store::now());
        message.setReceivedDate(store::now());
        message.setIsRead(read);
        message.setMailbox(mailbox);
        mailbox.setMessageCount(mailbox.messageCount() + 1);
        if (!read) mailbox.setUnreadCount(mailbox.unreadCount() + 1);
        return message;
    }

    template <typename Error>
    std::optional<typename Error::Case> failure(asio::awaitable<void> call) {
        try {
            onMainAwait(std::move(call));
        } catch (const Error& error) {
            return error.kind();
        }
        return std::nullopt;
    }

    std::int64_t count(const char* entity) { return view_->count(store::FetchRequest(entity)); }

    std::shared_ptr<SyncCoordinator> coordinator_;
    std::optional<model::EmailAccount> account_;
    std::optional<model::Mailbox> inbox_;
    std::optional<model::Mailbox> trash_;
    std::vector<store::Uuid> cleanedDrafts_;
};

TEST_F(MessageActionEntryPointTest, AFailedQueueStepTakesBackTheWholeCall) {
    auto [plain, moving] = onMain([&] {
        auto plain = message(*inbox_, 1);
        auto moving = message(*inbox_, 2);
        moving.setPendingActionRaw("move");
        view_->save();
        return std::optional(std::pair(plain, moving));
    }).value();
    EXPECT_EQ(failure<PendingMessageMutationError>(coordinator_->actions().markMessagesRead({plain, moving})),
              PendingMessageMutationError::Case::remoteIdentityUnavailable);
    onMain([&] {
        EXPECT_FALSE(plain.isRead());
        EXPECT_FALSE(moving.isRead());
        EXPECT_EQ(inbox_->unreadCount(), 2);
        EXPECT_EQ(count("PendingMessageMutation"), 0);
        EXPECT_FALSE(view_->hasChanges());
        return 0;
    });
}

TEST_F(MessageActionEntryPointTest, RefusalsComeBeforeAnyChange) {
    auto [first, second] = onMain([&] {
        auto other = addAccount(sharedDovecot(), "alice");
        auto elsewhere = addMailbox(other, "INBOX", "inbox");
        auto first = message(*inbox_, 1);
        auto second = message(elsewhere, 2);
        view_->save();
        return std::optional(std::pair(first, second));
    }).value();
    using Case = SyncCoordinatorError::Case;
    // Another account's message among those moved: none is moved.
    EXPECT_EQ(failure<SyncCoordinatorError>(coordinator_->actions().moveMessages({first, second}, *trash_)),
              Case::invalidMoveDestination);
    EXPECT_EQ(failure<SyncCoordinatorError>(coordinator_->actions().moveMessage(first, *second.mailbox())),
              Case::invalidMoveDestination);
    // Moving to its own mailbox is no error, even during a removal.
    const auto reservation = onMain([&] {
        // A reservation waits for runs; this test only pretends to be in one.
        coordinator_->actions().isProcessingPendingActions.set(false);
        auto taken = coordinator_->reserveAccountForRemoval(account_->id());
        coordinator_->actions().isProcessingPendingActions.set(true);
        return taken;
    });
    EXPECT_EQ(failure<SyncCoordinatorError>(coordinator_->actions().moveMessage(first, *inbox_)), std::nullopt);
    EXPECT_EQ(failure<SyncCoordinatorError>(coordinator_->actions().deleteMessage(first)),
              Case::accountRemovalInProgress);
    EXPECT_EQ(failure<SyncCoordinatorError>(coordinator_->actions().toggleFlag(first)), Case::accountRemovalInProgress);
    onMain([&] {
        coordinator_->releaseAccountRemovalReservation(reservation);
        account_->setIsEnabled(false);
        view_->save();
        return 0;
    });
    // A disabled account takes local deletes but no flag changes.
    EXPECT_EQ(failure<SyncCoordinatorError>(coordinator_->actions().markMessagesRead({first})), Case::accountDisabled);
    EXPECT_EQ(failure<SyncCoordinatorError>(coordinator_->actions().deleteMessage(first)), std::nullopt);
    onMain([&] {
        EXPECT_EQ(first.mailbox(), trash_);
        EXPECT_EQ(first.pendingActionRaw(), "move");
        EXPECT_FALSE(first.isRead());
        EXPECT_EQ(count("PendingMessageMutation"), 0);
        return 0;
    });
}

TEST_F(MessageActionEntryPointTest, DeletesMoveToTrashRecordDeletesAndRemoveLocalDrafts) {
    auto messages = onMain([&] {
        auto inTrash = message(*trash_, 3);
        auto inInbox = message(*inbox_, 4, true);
        auto draft = message(*trash_, 0);
        draft.setIsDraft(true);
        auto huge = message(*inbox_, 4294967296LL);
        view_->save();
        return std::optional(std::vector{inTrash, inInbox, draft, huge});
    }).value();
    const auto draftID = onMain([&] { return messages[2].id(); });
    onMainAwait(coordinator_->actions().deleteMessages(messages));
    onMain([&] {
        const auto& [inTrash, inInbox, draft, huge] = std::tie(messages[0], messages[1], messages[2], messages[3]);
        EXPECT_EQ(inTrash.pendingActionRaw(), "delete");
        EXPECT_EQ(inTrash.pendingActionStatusRaw(), "queued");
        EXPECT_EQ(inTrash.pendingSourceMailboxPath(), "Trash");
        EXPECT_EQ(inTrash.mailbox(), trash_);
        EXPECT_EQ(inInbox.mailbox(), trash_);
        EXPECT_EQ(inInbox.pendingDestinationMailboxPath(), "Trash");
        EXPECT_FALSE(draft.isLive());
        // An out-of-range UID is refused on its own; the others went on.
        EXPECT_EQ(huge.pendingActionStatusRaw(), "failed");
        EXPECT_EQ(huge.mailbox(), inbox_);
        EXPECT_EQ(huge.object().optional(store::keys::message::pendingSourceUID), 4294967296LL);
        EXPECT_NE(inbox_->lastSyncError(), std::nullopt);
        // INBOX keeps the refused one; Trash got the read one and lost the
        // two it deleted.
        EXPECT_EQ(inbox_->messageCount(), 1);
        EXPECT_EQ(inbox_->unreadCount(), 1);
        EXPECT_EQ(trash_->messageCount(), 1);
        EXPECT_EQ(trash_->unreadCount(), 0);
        EXPECT_TRUE(coordinator_->actions().pendingProcessingRequested.peek());
        return 0;
    });
    EXPECT_EQ(cleanedDrafts_, std::vector{draftID});
}

TEST_F(MessageActionEntryPointTest, ReadAndFlagChangesQueueOnlyForServerMessages) {
    auto [server, local] = onMain([&] {
        auto server = message(*inbox_, 7);
        auto local = message(*inbox_, 0);
        inbox_->setUnreadCount(0);
        view_->save();
        return std::optional(std::pair(server, local));
    }).value();
    onMainAwait(coordinator_->actions().markMessagesRead({server, local}));
    onMainAwait(coordinator_->actions().toggleFlag(server));
    onMainAwait(coordinator_->actions().toggleFlag(server));
    onMainAwait(coordinator_->actions().toggleFlag(server));
    onMain([&] {
        EXPECT_TRUE(server.isRead());
        EXPECT_TRUE(local.isRead());
        EXPECT_EQ(inbox_->unreadCount(), 0);
        EXPECT_EQ(server.pendingReadStateRaw(), true);
        EXPECT_EQ(local.pendingReadStateRaw(), std::nullopt);
        // One row per flag: \Seen set, \Flagged set (three toggles).
        EXPECT_EQ(count("PendingMessageMutation"), 2);
        for (const auto& row : coordinator_->messageMutationQueue.peek()->dueMutations(std::nullopt, std::nullopt))
            EXPECT_TRUE(row.desiredState()) << row.flagRaw();
        return 0;
    });
    onMainAwait(coordinator_->actions().markMessageUnread(local));
    EXPECT_EQ(onMain([&] { return inbox_->unreadCount(); }), 1);
}

} // namespace
} // namespace varek::services::testing
