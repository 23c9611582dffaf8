// What the pending action run settles without a server.
#include "varek/foundation/VarekError.h"
#include "varek/model/actions/MessageMutationReceipt.h"
#include "varek/services/actions/PendingActionStates.h"

#include "CoordinatorActionsFixture.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

namespace receiptKeys = store::keys::messageMutationReceipt;

class PendingActionCleanupTest : public CoordinatorActionsTest {
protected:
    void SetUp() override {
        CoordinatorActionsTest::SetUp();
        onMain([&] {
            account = addEnabledAccount();
            inbox = addMailbox(*account, "INBOX", "inbox");
            archive = addMailbox(*account, "Archive", "archive");
            inbox->setUidValidity(7);
            archive->setUidValidity(9);
            return 0;
        });
    }
    void TearDown() override {
        onMain([&] {
            account.reset();
            inbox.reset();
            archive.reset();
            return 0;
        });
        CoordinatorActionsTest::TearDown();
    }

    std::optional<model::EmailAccount> account;
    std::optional<model::Mailbox> inbox;
    std::optional<model::Mailbox> archive;
};

TEST_F(PendingActionCleanupTest, LegacyProcessingActionsAreParkedForReview) {
    onMain([&] {
        auto moved = addStoredMessage(*inbox, 11);
        recordMove(moved, *inbox, archive, "processing");
        auto lost = addStoredMessage(*inbox, 12);
        recordMove(lost, *inbox, std::nullopt, "processing", "Gone");
        auto deleted = addStoredMessage(*inbox, 13, true);
        deleted.setPendingActionRaw("delete");
        deleted.setPendingActionStatusRaw("processing");
        deleted.setPendingSourceMailboxPath("INBOX");
        deleted.object().set(store::keys::message::pendingSourceUID, std::int64_t(13));
        inbox->setMessageCount(inbox->messageCount() - 1);
        view_->save();
        // Counts as the user saw them: two taken out of INBOX, one into Archive.
        EXPECT_EQ(inbox->messageCount(), 1);
        EXPECT_EQ(archive->messageCount(), 1);

        coordinator->actions().quarantineLegacyProcessingActions({moved, lost, deleted}, *view_);

        EXPECT_EQ(moved.mailbox(), inbox) << "a move with a known destination comes back";
        EXPECT_EQ(lost.mailbox(), inbox);
        EXPECT_EQ(inbox->messageCount(), 4);
        EXPECT_EQ(inbox->unreadCount(), 3);
        EXPECT_EQ(archive->messageCount(), 0);
        EXPECT_EQ(archive->unreadCount(), 0);

        const auto review = messageActionNeedsReviewText();
        for (const auto& message : {moved, lost, deleted}) {
            EXPECT_EQ(message.pendingActionStatusRaw(), "failed");
            EXPECT_EQ(message.object().optional(store::keys::message::pendingError), review);
            const auto receipt = model::MessageMutationReceipt::receiptForMessage(message.id(), *view_);
            if (!receipt) {
                ADD_FAILURE() << "no receipt";
                continue;
            }
            auto& row = receipt->object();
            EXPECT_EQ(row.optional(receiptKeys::statusRaw), "needsReview");
            EXPECT_EQ(row.optional(receiptKeys::lastErrorCodeRaw), "legacyProcessingOutcomeUnknown");
            EXPECT_EQ(row.optional(receiptKeys::stageRaw), "preCommand");
            EXPECT_EQ(row.optional(receiptKeys::attemptCount), 0);
            EXPECT_EQ(row.optional(receiptKeys::sourceUIDValidityRaw), 7);
            EXPECT_EQ(row.optional(receiptKeys::updatedAt), fixedNow());
        }
        EXPECT_EQ(account->syncError(), review);

        auto receiptOf = [&](const model::Message& message) -> store::ManagedObject& {
            return model::MessageMutationReceipt::receiptForMessage(message.id(), *view_)->object();
        };
        EXPECT_EQ(receiptOf(moved).optional(receiptKeys::methodRaw), "copyStoreExpunge");
        EXPECT_EQ(receiptOf(moved).optional(receiptKeys::commandRaw), "copy");
        EXPECT_EQ(receiptOf(moved).optional(receiptKeys::destinationMailboxPath), "Archive");
        EXPECT_EQ(receiptOf(moved).optional(receiptKeys::destinationBaselineUIDValidityRaw), 9);
        EXPECT_FALSE(receiptOf(lost).optional(receiptKeys::destinationMailboxPath));
        EXPECT_EQ(receiptOf(deleted).optional(receiptKeys::methodRaw), "deleteStoreExpunge");
        EXPECT_EQ(receiptOf(deleted).optional(receiptKeys::commandRaw), "storeDeleted");
        view_->save();
        return 0;
    });
}

TEST_F(PendingActionCleanupTest, IncompleteActionsAreRejectedOnceAndNeverGetAReceipt) {
    onMain([&] {
        auto noUID = addStoredMessage(*inbox, 21);
        recordMove(noUID, *inbox, archive, "processing");
        noUID.object().set(store::keys::message::pendingSourceUID, std::int64_t(0));
        auto noSource = addStoredMessage(*archive, 22);
        noSource.setPendingActionRaw("move");
        noSource.setPendingActionStatusRaw("queued");
        noSource.setPendingDestinationMailboxPath("Archive");
        noSource.object().set(store::keys::message::pendingSourceUID, std::int64_t(22));
        auto alreadyFailed = addStoredMessage(*archive, 23);
        recordMove(alreadyFailed, *inbox, archive, "failed");
        alreadyFailed.object().set(store::keys::message::pendingSourceUID, std::int64_t(0));
        view_->save();

        coordinator->actions().quarantineLegacyProcessingAction(noUID, *view_);
        EXPECT_EQ(noUID.pendingActionStatusRaw(), "failed");
        EXPECT_EQ(noUID.mailbox(), inbox) << "the source is known, so the move is undone";
        EXPECT_FALSE(model::MessageMutationReceipt::receiptForMessage(noUID.id(), *view_));

        coordinator->lastError.set(nullptr);
        const auto counts = std::pair(archive->messageCount(), inbox->messageCount());
        coordinator->actions().rejectIncompletePendingActions({noSource, alreadyFailed});
        EXPECT_EQ(noSource.mailbox(), archive) << "no source path: the message stays";
        EXPECT_EQ(noSource.pendingActionStatusRaw(), "failed");
        const foundation::VarekError invalid(foundation::VarekError::Domain::imap,
                                             foundation::VarekError::Code::invalidData);
        EXPECT_EQ(noSource.object().optional(store::keys::message::pendingError), std::string(invalid.what()));
        EXPECT_EQ(archive->lastSyncError(), std::string(invalid.what()));
        EXPECT_EQ(archive->lastSyncErrorAt(), fixedNow());
        EXPECT_EQ(std::pair(archive->messageCount(), inbox->messageCount()), counts);
        EXPECT_EQ(alreadyFailed.mailbox(), archive) << "an action already failed is left alone";
        EXPECT_TRUE(coordinator->lastError.get());
        if (coordinator->lastError.get()) try {
            std::rethrow_exception(coordinator->lastError.get());
        } catch (const foundation::VarekError& error) {
            EXPECT_EQ(error, invalid);
        }

        coordinator->lastError.set(nullptr);
        coordinator->actions().rejectIncompletePendingAction(alreadyFailed);
        EXPECT_FALSE(coordinator->lastError.get());
        view_->save();
        return 0;
    });
}

TEST_F(PendingActionCleanupTest, IncompleteMeansAnyMissingPiece) {
    onMain([&] {
        struct Case {
            const char* name;
            std::optional<std::string> action;
            std::optional<std::string> source;
            std::optional<std::string> destination;
            std::int64_t uid;
            bool incomplete;
        };
        const std::vector<Case> cases{
            {"move", "move", "INBOX", "Archive", 5, false},
            {"delete", "delete", "INBOX", std::nullopt, 5, false},
            {"move without destination", "move", "INBOX", "", 5, true},
            {"empty source", "delete", "", std::nullopt, 5, true},
            {"UID 0", "delete", "INBOX", std::nullopt, 0, true},
            {"UID beyond 32 bits", "delete", "INBOX", std::nullopt, 4294967296LL, true},
            {"unknown action", "copy", "INBOX", "Archive", 5, true},
            {"no action", std::nullopt, "INBOX", "Archive", 5, true},
        };
        for (const auto& c : cases) {
            auto message = addStoredMessage(*inbox, 30);
            message.setPendingActionRaw(c.action);
            message.setPendingSourceMailboxPath(c.source);
            message.setPendingDestinationMailboxPath(c.destination);
            message.object().set(store::keys::message::pendingSourceUID, c.uid);
            EXPECT_EQ(QueuedMessageActions::isIncompletePendingAction(message), c.incomplete) << c.name;
        }
        auto homeless = model::Message::insert(*view_);
        homeless.setPendingActionRaw("delete");
        homeless.setPendingSourceMailboxPath("INBOX");
        homeless.object().set(store::keys::message::pendingSourceUID, std::int64_t(5));
        EXPECT_TRUE(QueuedMessageActions::isIncompletePendingAction(homeless)) << "no mailbox";
        view_->rollback();
        return 0;
    });
}

TEST_F(PendingActionCleanupTest, LocalOnlyActionsCompleteWithoutAServer) {
    onMain([&] {
        auto archiveAccount = addEnabledAccount();
        archiveAccount.setAccountKindRaw("localArchive");
        auto imported = addMailbox(archiveAccount, "Imported", "other");
        auto archivedDraft = addStoredMessage(imported, 0);
        archivedDraft.setIsDraft(true);
        archivedDraft.setPendingActionRaw("delete");
        auto draft = addStoredMessage(*inbox, -1);
        draft.setIsDraft(true);
        draft.setPendingActionRaw("delete");
        auto plain = addStoredMessage(*inbox, 0);
        plain.setPendingActionRaw("delete");
        auto moved = addStoredMessage(*archive, 0);
        recordMove(moved, *inbox, std::nullopt, "queued", "Archive");
        auto odd = addStoredMessage(*inbox, 0);
        odd.setPendingActionRaw("flag");
        view_->save();
        const auto ids = std::vector{archivedDraft.id(), draft.id(), plain.id()};

        const auto done =
            coordinator->actions().completeLocalPendingActions({archivedDraft, draft, plain, moved, odd}, *view_);
        EXPECT_EQ(done.localArchiveArtifacts,
                  (std::vector<LocalArchiveMessageArtifact>{{archiveAccount.id(), ids[0]}}));
        EXPECT_EQ(done.deletedDraftIDs, std::vector{ids[1]}) << "an archived draft is an artifact, not a draft";
        EXPECT_EQ(done.deletedMessageIDs, ids);
        EXPECT_FALSE(archivedDraft.isLive());
        EXPECT_FALSE(plain.isLive());
        EXPECT_TRUE(moved.isLive());
        EXPECT_FALSE(moved.pendingActionRaw());
        EXPECT_FALSE(moved.pendingSourceMailboxPath());
        EXPECT_EQ(moved.mailbox(), archive);
        EXPECT_EQ(odd.pendingActionRaw(), "flag");
        view_->save();
        return 0;
    });
}

TEST_F(PendingActionCleanupTest, ConnectionErrorIsShownWithTheAccount) {
    onMain([&] {
        QueuedMessageActions::recordPendingActionConnectionError(
            *account, std::make_exception_ptr(std::runtime_error("The server did not answer.")));
        EXPECT_EQ(account->syncError(), "The server did not answer.");
        return 0;
    });
}

} // namespace
