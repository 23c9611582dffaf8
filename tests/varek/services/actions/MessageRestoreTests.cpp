// Undo of moves and deletes: a local intention is cancelled in the store
// without a connection; a move that reached the server is reversed there by
// Message-ID, and a message whose Message-ID merely contains the one asked
// for is never touched.
#include "varek/foundation/VarekError.h"
#include "varek/services/actions/PendingActionStates.h"

#include "support/FailureOf.h"

#include "CoordinatorActionsFixture.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

using foundation::VarekError;

class MessageRestoreTest : public CoordinatorActionsTest {
protected:
    void restore(const std::string& messageID, const std::string& from, const std::string& to) {
        onMainAwait(coordinator->actions().restoreMessage(messageID, from, to, accountID));
    }

    template <typename E>
    std::optional<E> restoreFailure(const std::string& messageID, const std::string& from, const std::string& to) {
        return varek::testing::failureAs<E>([&] { restore(messageID, from, to); });
    }

    store::Uuid accountID;
};

TEST_F(MessageRestoreTest, LocalIntentionIsCancelledWithoutAConnection) {
    struct Case {
        std::optional<std::string> status;
        bool enabled;
    };
    const std::vector<Case> cases{{"queued", true}, {std::nullopt, true}, {"Queued", true}, {"queued", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.value_or("(none)") + (c.enabled ? "" : ", disabled account"));
        onMain([&] {
            auto account = addEnabledAccount();
            account.setIsEnabled(c.enabled);
            accountID = account.id();
            auto inbox = addMailbox(account, "INBOX", "inbox");
            auto archive = addMailbox(account, "Archive", "archive");
            auto unread = addStoredMessage(inbox, 4, false, "<undo-local@varek.test>");
            auto read = addStoredMessage(inbox, 5, true, "<undo-read@varek.test>");
            recordMove(unread, inbox, archive, "queued");
            recordMove(read, inbox, archive, "queued");
            unread.setPendingActionStatusRaw(c.status);
            view_->save();
            return 0;
        });
        restore("<undo-local@varek.test>", "Archive", "INBOX");
        restore("<undo-read@varek.test>", "Archive", "INBOX");
        onMain([&] {
            auto inbox = coordinator->fetchMailboxByPath(accountID, "INBOX");
            auto archive = coordinator->fetchMailboxByPath(accountID, "Archive");
            EXPECT_EQ(inbox->messageCount(), 2);
            EXPECT_EQ(inbox->unreadCount(), 1) << "only the unread message counts as unread";
            EXPECT_EQ(archive->messageCount(), 0);
            EXPECT_EQ(archive->unreadCount(), 0);
            for (const auto& message : inbox->messages()) {
                EXPECT_FALSE(message.pendingActionRaw());
                EXPECT_FALSE(message.pendingActionStatusRaw());
                EXPECT_FALSE(message.pendingSourceMailboxPath());
                EXPECT_FALSE(message.pendingDestinationMailboxPath());
                EXPECT_FALSE(message.object().optional(store::keys::message::pendingSourceUID));
                EXPECT_FALSE(message.object().optional(store::keys::message::pendingActionDate));
                EXPECT_FALSE(message.object().optional(store::keys::message::pendingError));
            }
            return 0;
        });
    }
    EXPECT_EQ(signIns.load(), 0);
}

TEST_F(MessageRestoreTest, FailedMoveAlreadyBackInItsSourceIsNotCountedTwice) {
    onMain([&] {
        auto account = addEnabledAccount();
        accountID = account.id();
        auto inbox = addMailbox(account, "INBOX", "inbox");
        auto archive = addMailbox(account, "Archive", "archive");
        auto message = addStoredMessage(inbox, 4, false, "<undo-failed@varek.test>");
        recordMove(message, inbox, archive, "queued");
        // Refused by the server: rolled back into INBOX, kept as "failed".
        lowerMailboxCounts(archive, 1, 1);
        raiseMailboxCounts(inbox, 1, 1);
        message.setMailbox(inbox);
        message.setPendingActionStatusRaw("failed");
        view_->save();
        return 0;
    });
    restore("<undo-failed@varek.test>", "Archive", "INBOX");
    onMain([&] {
        auto inbox = coordinator->fetchMailboxByPath(accountID, "INBOX");
        auto archive = coordinator->fetchMailboxByPath(accountID, "Archive");
        using Counts = std::pair<std::int64_t, std::int64_t>;
        EXPECT_EQ(Counts(inbox->messageCount(), inbox->unreadCount()), Counts(1, 1));
        EXPECT_EQ(Counts(archive->messageCount(), archive->unreadCount()), Counts(0, 0));
        const auto messages = inbox->messages();
        EXPECT_EQ(messages.size(), 1u);
        for (const auto& message : messages)
            EXPECT_FALSE(message.pendingActionRaw());
        return 0;
    });
    EXPECT_EQ(signIns.load(), 0);
}

TEST_F(MessageRestoreTest, RefusalsBeforeAnyServerWork) {
    onMain([&] {
        auto account = addEnabledAccount();
        account.setIsEnabled(false);
        accountID = account.id();
        addMailbox(account, "INBOX", "inbox");
        view_->save();
        return 0;
    });
    EXPECT_EQ(restoreFailure<SyncCoordinatorError>("<x@varek.test>", "Archive", "INBOX")->kind(),
              SyncCoordinatorError::Case::accountDisabled);

    accountID = store::Uuid::random();
    const auto missing = restoreFailure<VarekError>("<x@varek.test>", "Archive", "INBOX");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code(), VarekError::Code::missingConfiguration);
    EXPECT_EQ(missing->context(), "Account " + accountID.toUpperString());

    const auto reservation = onMain([&] { return coordinator->reserveAccountForRemoval(accountID); });
    EXPECT_EQ(restoreFailure<SyncCoordinatorError>("<x@varek.test>", "Archive", "INBOX")->kind(),
              SyncCoordinatorError::Case::accountRemovalInProgress);
    onMain([&] {
        coordinator->releaseAccountRemovalReservation(reservation);
        return 0;
    });
    EXPECT_EQ(signIns.load(), 0);
}

// The whole road against Dovecot: archive and delete (a move into Trash)
// through the entry points and the processing run, then Undo of each.
TEST_F(MessageRestoreTest, ArchivedAndDeletedMessagesComeBackToTheInboxOnceAndLookAlikesStay) {
    auto& dovecot = sharedDovecot();
    const auto inboxPath = freshMailbox("UndoInbox");
    const auto archivePath = freshMailbox("UndoArchive");
    const auto trashPath = freshMailbox("UndoTrash");
    const auto stem = store::Uuid::random().toString();
    const auto archivedID = "<archived." + stem + "@varek.test>";
    const auto deletedID = "<deleted." + stem + "@varek.test>";
    const auto message = [](const std::string& id, const std::string& subject) {
        return "From: sender@varek.test\r\nTo: bob@varek.test\r\nSubject: " + subject + "\r\nMessage-ID: " + id +
               "\r\nDate: Thu, 17 Dec 2026 05:00:00 +0000\r\n\r\nBody\r\n";
    };
    dovecot.append("bob", inboxPath, message(archivedID, "archived"));
    dovecot.append("bob", inboxPath, message(deletedID, "deleted"));
    // Their Message-IDs contain the real ones, so a HEADER search finds them.
    dovecot.append("bob", archivePath, message("<decoy." + archivedID + ">", "decoy"));
    dovecot.append("bob", trashPath, message("<decoy." + deletedID + ">", "decoy"));

    onMain([&] {
        auto account = addEnabledAccount();
        accountID = account.id();
        addMailbox(account, inboxPath, "inbox");
        addMailbox(account, archivePath, "archive");
        addMailbox(account, trashPath, "trash");
        return 0;
    });
    const auto syncMailbox = [&](const std::string& path) {
        onMainAwait([](std::shared_ptr<SyncCoordinator> coordinator, store::Uuid account,
                       std::string path) -> asio::awaitable<int> {
            auto row = *coordinator->fetchMailboxByPath(account, path);
            auto service = co_await coordinator->accountManager()->imapService(row.account()->snapshot());
            co_await coordinator->syncEngine.get()->syncMailbox(
                row, std::make_shared<IMAPMailboxSyncService>(service), MailboxSyncMode::full());
            co_return 0;
        }(coordinator, accountID, path));
    };
    for (const auto& path : {inboxPath, archivePath, trashPath})
        syncMailbox(path);
    onMainAwait([](std::shared_ptr<SyncCoordinator> coordinator, std::string archived,
                   std::string deleted) -> asio::awaitable<int> {
        const auto rowOf = [&](const std::string& id) {
            store::FetchRequest request(std::string(model::Message::entityName),
                                        store::Predicate::equal("messageId", id));
            return model::Message(*coordinator->modelContext.get()->fetch(request).at(0));
        };
        co_await coordinator->actions().archiveMessage(rowOf(archived));
        co_await coordinator->actions().deleteMessage(rowOf(deleted));
        co_await coordinator->actions().processPendingActions(std::nullopt);
        co_return 0;
    }(coordinator, archivedID, deletedID));

    auto direct = dovecotService();
    run(signIn(direct));
    ASSERT_EQ(run(direct->searchUIDsByHeader("Message-ID", archivedID, archivePath)).size(), 1u) << "archived";
    ASSERT_EQ(run(direct->searchUIDsByHeader("Message-ID", deletedID, trashPath)).size(), 1u) << "in Trash";
    run(direct->disconnect());

    restore(archivedID, archivePath, inboxPath);
    restore(deletedID, trashPath, inboxPath);

    // A session of its own, which sees the mailboxes as they are now.
    direct = dovecotService();
    run(signIn(direct));
    for (const auto& [id, from] : {std::pair(archivedID, archivePath), std::pair(deletedID, trashPath)}) {
        SCOPED_TRACE(from);
        EXPECT_EQ(run(direct->searchUIDsByHeader("Message-ID", id, inboxPath)).size(), 1u) << "back, exactly once";
        EXPECT_TRUE(run(direct->searchUIDsByHeader("Message-ID", id, from)).empty());
        EXPECT_EQ(run(direct->selectMailbox(from)).messageCount, 1) << "the look-alike stays";
        // Nothing left to undo: the look-alike does not count as a match.
        const auto notFound = restoreFailure<VarekError>(id, from, inboxPath);
        ASSERT_TRUE(notFound);
        EXPECT_EQ(notFound->code(), VarekError::Code::messageNotFound);
        EXPECT_EQ(notFound->context(), id);
        EXPECT_EQ(run(direct->selectMailbox(from)).messageCount, 1);
    }
    EXPECT_EQ(run(direct->selectMailbox(inboxPath)).messageCount, 2);
    run(direct->disconnect());

    onMain([&] {
        // The restore's syncs leave one row of each, back in the inbox.
        for (const auto& id : {archivedID, deletedID}) {
            store::FetchRequest request(std::string(model::Message::entityName),
                                        store::Predicate::equal("messageId", id));
            const auto rows = view_->fetch(request);
            EXPECT_EQ(rows.size(), 1u) << id;
            for (auto* row : rows) {
                const model::Message message(*row);
                EXPECT_EQ(message.mailbox()->path(), inboxPath);
                EXPECT_FALSE(message.pendingActionRaw()) << "taken over by the inbox's sync";
            }
        }
        EXPECT_TRUE(coordinator->activeAccountActivities.peek().empty()) << "the lease ended";
        return 0;
    });
}

} // namespace
