// Queued moves, deletes and undo, the reaction to IDLE events, and creating
// and renaming mailboxes, against a server listing two mailboxes whose names
// decode alike (LookAlikeMailboxesFixture.h). Every command of a replay
// must name the mailbox the action was queued on by the bytes its server
// listed, whether the action goes as a set, alone, or resumes from a receipt
// written before the names were kept; where nothing kept tells the two apart,
// nothing is sent.
#include "varek/model/actions/MessageMutationReceipt.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/services/mailboxes/MailboxLifecycle.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include "LookAlikeMailboxesFixture.h"
#include "support/FailureOf.h"

#include <algorithm>
#include <functional>
#include <set>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

namespace receiptKeys = store::keys::messageMutationReceipt;

class QueuedActionsScriptedTest : public LookAlikeMailboxesTest {
protected:
    // A delete of UID 5 in `name`: observed, flagged, expunged.
    static std::vector<std::string> deleteScript(const std::string& name = "Bad&Jjo") {
        return joined({signInLines(),
                       select(name, 1, 11),
                       headers({5}),
                       select(name, 1, 11),
                       {"C:UID STORE", "S:* 1 FETCH (UID 5 FLAGS (\\Deleted))", "S:{tag} OK stored"},
                       select(name, 1, 11),
                       {"C:UID EXPUNGE", "S:* 1 EXPUNGE", "S:{tag} OK expunged"}});
    }
};

TEST_F(QueuedActionsScriptedTest, ReplayedMovesAndDeletesNameEachMailboxByItsServerName) {
    // A set of moves from INBOX to "Bad&Jjo": one observation, one MOVE.
    const auto moveSet = joined(
        {signInLines(),
         select("INBOX", 2, 7),
         headers({1, 2}),
         select("Bad&Jjo", 0, 11),
         select("INBOX", 2, 7),
         {"C:UID MOVE", "S:* OK [COPYUID 11 1:2 5:6] moved", "S:* 1 EXPUNGE", "S:* 1 EXPUNGE", "S:{tag} OK moved"}});
    const std::vector<std::string> selectOdd{"STATUS Bad&Jjo", "SELECT Bad&Jjo"};
    const struct Case {
        const char* name;
        std::vector<std::string> script;
        std::function<void(Mailboxes&)> queue;
        std::vector<std::string> named;
        std::int64_t messagesLeft;
    } cases[] = {
        {"a set of moves",
         moveSet,
         [this](Mailboxes& boxes) {
             for (const std::int64_t uid : {1, 2}) {
                 auto row = message(boxes.inbox, uid);
                 recordMove(row, boxes.inbox, boxes.odd, "queued");
                 row.setPendingSourceMailbox(boxes.inbox);
                 row.setPendingDestinationMailbox(boxes.odd);
             }
         },
         {"STATUS INBOX", "SELECT INBOX", "STATUS Bad&Jjo", "SELECT Bad&Jjo", "STATUS INBOX", "SELECT INBOX",
          "MOVE Bad&Jjo"},
         2},
        {"a delete",
         deleteScript(),
         [this](Mailboxes& boxes) {
             auto row = message(boxes.odd, 5);
             queueDelete(row, boxes.odd);
         },
         {selectOdd[0], selectOdd[1], selectOdd[0], selectOdd[1], selectOdd[0], selectOdd[1]},
         0},
        // Written before the names were kept (and so as a store migrated
        // from the previous schema holds it): the replay takes the name the
        // receipt's mailbox row keeps.
        {"a delete resumed from a receipt without names",
         deleteScript(),
         [this](Mailboxes& boxes) {
             auto row = message(boxes.odd, 5);
             queueDelete(row, boxes.odd);
             row.object().set(store::keys::message::pendingSourceMailboxServerName, std::optional<std::string>());
             row.setPendingActionStatusRaw("processing");
             auto receipt = model::MessageMutationReceipt::insert(*view_);
             auto& object = receipt.object();
             object.set(receiptKeys::messageID, row.id());
             object.set(receiptKeys::accountID, boxes.account.id());
             object.set(receiptKeys::actionRaw, std::string(rawValue(MessagePendingAction::remove)));
             object.set(receiptKeys::statusRaw, std::string(receiptStatusActive));
             object.set(receiptKeys::methodRaw, std::string("deleteStoreExpunge"));
             object.set(receiptKeys::stageRaw, std::string("preCommand"));
             object.set(receiptKeys::commandRaw, std::string("storeDeleted"));
             object.set(receiptKeys::sourceMailboxID, boxes.odd.id());
             object.set(receiptKeys::sourceMailboxPath, std::string("Bad&Jjo"));
             object.set(receiptKeys::sourceUIDValidityRaw, std::optional<std::int64_t>(11));
             object.set(receiptKeys::sourceUID, std::int64_t{5});
             object.set(receiptKeys::attemptCount, std::int64_t{1});
             object.set(receiptKeys::createdAt, fixedNow());
             object.set(receiptKeys::updatedAt, fixedNow());
         },
         {selectOdd[0], selectOdd[1], selectOdd[0], selectOdd[1], selectOdd[0], selectOdd[1]},
         0},
        // Queued before the names were kept, on a path no other mailbox
        // has: the row of that path says how the server names it.
        {"a delete queued without names on a path of one mailbox",
         deleteScript("Solo&Jjo"),
         [this](Mailboxes& boxes) {
             auto row = message(boxes.solo, 5);
             queueDelete(row, boxes.solo);
             forgetKeptNames(row);
         },
         {"STATUS Solo&Jjo", "SELECT Solo&Jjo", "STATUS Solo&Jjo", "SELECT Solo&Jjo", "STATUS Solo&Jjo",
          "SELECT Solo&Jjo"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ImapScriptServer server({c.script});
        restartOn(server);
        store::ObjectId account;
        store::Uuid accountID;
        onMain([&] {
            auto boxes = seed(server);
            c.queue(boxes);
            view_->save();
            account = boxes.account.object().objectId();
            accountID = boxes.account.id();
            return 0;
        });
        EXPECT_TRUE(processPending(account)) << ::testing::PrintToString(server.clientLines());
        EXPECT_EQ(namedMailboxes(server), c.named);
        EXPECT_EQ(count("MessageMutationReceipt"), 0) << "every action settled";
        EXPECT_EQ(onMain([&] {
                      return view_->count(store::FetchRequest(
                          "Message", store::Predicate::equal("mailbox.account.id", accountID)));
                  }),
                  c.messagesLeft);
    }
}

// Actions queued before the names were kept on the path "Bad&Jjo", which two
// mailboxes share: nothing tells which one was meant, so neither is sent to
// the server, now or on a later run. Each fails with a text that says why,
// and the move's message goes back to its source.
TEST_F(QueuedActionsScriptedTest, AnActionWithoutNamesOnALookAlikePathFailsWithoutReachingTheServer) {
    testkit::ImapScriptServer server({{"CLOSE"}});
    restartOn(server);
    store::ObjectId account;
    store::ObjectId deleted;
    store::ObjectId moved;
    store::ObjectId inbox;
    store::ObjectId odd;
    onMain([&] {
        auto boxes = seed(server);
        auto gone = message(boxes.odd, 5);
        queueDelete(gone, boxes.odd);
        forgetKeptNames(gone);
        boxes.odd.setMessageCount(0); // as queueing the delete left it
        auto away = addStoredMessage(boxes.inbox, 6);
        away.setMessageId(std::nullopt);
        recordMove(away, boxes.inbox, boxes.odd, "queued");
        forgetKeptNames(away);
        view_->save();
        account = boxes.account.object().objectId();
        deleted = gone.object().objectId();
        moved = away.object().objectId();
        inbox = boxes.inbox.object().objectId();
        odd = boxes.odd.object().objectId();
        return 0;
    });
    const std::string expected = SyncCoordinatorError(SyncCoordinatorError::Case::ambiguousMailbox).what();

    for (const int run : {1, 2}) {
        SCOPED_TRACE(run);
        EXPECT_FALSE(processPending(account));
        EXPECT_TRUE(server.clientLines().empty()) << ::testing::PrintToString(server.clientLines());
        onMain([&] {
            for (const auto& id : {deleted, moved}) {
                const model::Message row(view_->existingObject(id));
                EXPECT_EQ(row.pendingActionStatusRaw(), std::optional<std::string>("failed"));
                EXPECT_EQ(row.object().optional(store::keys::message::pendingError), std::optional(expected));
            }
            const model::Message away(view_->existingObject(moved));
            EXPECT_EQ(away.mailbox()->object().objectId(), inbox);
            const model::Mailbox source(view_->existingObject(inbox));
            EXPECT_EQ(source.messageCount(), 1);
            EXPECT_EQ(source.unreadCount(), 1);
            const model::Mailbox destination(view_->existingObject(odd));
            EXPECT_EQ(destination.messageCount(), 1) << "the message whose delete failed counts again";
            EXPECT_EQ(destination.unreadCount(), 0);
            return 0;
        });
    }
}

// Undo of a move into "Bad&Jjo" that the server carried out: the message is
// found and moved back out of the mailbox the move went to, not out of its
// look-alike, and the row waiting for the sync keeps both names. The
// mailboxes are named by the views (path and server name), or, where the
// views give paths only, by the names the undone move kept.
TEST_F(QueuedActionsScriptedTest, UndoOfAMoveSearchesAndMovesOutOfTheMailboxByItsServerName) {
    const std::string messageID = "<undo@varek.test>";
    const auto script =
        joined({{"S:* OK [CAPABILITY " + capabilities + "] scripted", "C:LOGIN",
                 "S:{tag} OK [CAPABILITY " + capabilities + "] welcome"},
                select("Bad&Jjo", 1, 11),
                {"C:UID SEARCH", "S:* SEARCH 9", "S:{tag} OK searched", "C:UID FETCH",
                 "S:* 1 FETCH (UID 9 FLAGS () INTERNALDATE \"17-Dec-2026 00:00:00 +0000\" ENVELOPE (NIL \"queued\" NIL "
                 "NIL NIL NIL NIL NIL NIL \"" + messageID + "\") BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 2 1))",
                 "S:{tag} OK fetched"},
                select("Bad&Jjo", 1, 11), {"C:CAPABILITY", "S:* CAPABILITY " + capabilities, "S:{tag} OK"},
                select("Bad&Jjo", 1, 11),
                {"C:UID MOVE", "S:* OK [COPYUID 7 9 4] moved", "S:* 1 EXPUNGE", "S:{tag} OK moved", "CLOSE"}});
    const struct Case {
        const char* name;
        // The pending move still waits for the destination's sync.
        bool awaitingSync;
        IMAPMailboxAddress from;
        IMAPMailboxAddress to;
    } cases[] = {
        {"the views give paths; the waiting move kept the names", true, "Bad&Jjo", "INBOX"},
        {"the views give the server's names; the move was settled", false, IMAPMailboxAddress("Bad&Jjo", "Bad&Jjo"),
         IMAPMailboxAddress("INBOX", "INBOX")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The syncs after the move find the connection gone; later connections are refused.
        testkit::ImapScriptServer server({script, {"CLOSE"}});
        restartOn(server);
        const auto accountID = onMain([&] {
            auto boxes = seed(server);
            auto row = addStoredMessage(boxes.odd, 9, true, messageID);
            if (c.awaitingSync) {
                recordMove(row, boxes.inbox, boxes.odd, "awaitingSync");
                row.setPendingSourceMailbox(boxes.inbox);
                row.setPendingDestinationMailbox(boxes.odd);
            }
            view_->save();
            return boxes.account.id();
        });

        onMainAwait(coordinator->actions().restoreMessage(messageID, c.from, c.to, accountID));

        EXPECT_EQ(namedMailboxes(server),
                  (std::vector<std::string>{"STATUS Bad&Jjo", "SELECT Bad&Jjo", "STATUS Bad&Jjo", "SELECT Bad&Jjo",
                                            "STATUS Bad&Jjo", "SELECT Bad&Jjo", "MOVE INBOX"}));
        onMain([&] {
            const auto rows = view_->fetch(
                store::FetchRequest("Message", store::Predicate::equal("messageId", messageID) &&
                                                   store::Predicate::equal("mailbox.account.id", accountID)));
            EXPECT_EQ(rows.size(), 1u);
            for (auto* object : rows) {
                const model::Message row(*object);
                EXPECT_EQ(row.mailbox()->path(), "INBOX");
                EXPECT_EQ(row.pendingActionStatusRaw(), std::optional<std::string>("awaitingSync"));
                EXPECT_EQ(row.pendingSourceMailboxServerName(), std::optional<std::string>("Bad&Jjo"));
                EXPECT_EQ(row.pendingDestinationMailboxServerName(), std::optional<std::string>("INBOX"));
            }
            return 0;
        });
    }
}

// An undo given only the path "Bad&Jjo", with no waiting move that kept a
// name, could mean either look-alike: it is refused before anything is sent.
TEST_F(QueuedActionsScriptedTest, AnUndoNamingALookAlikePathAloneIsRefused) {
    testkit::ImapScriptServer server({{"CLOSE"}});
    restartOn(server);
    const std::string messageID = "<undo@varek.test>";
    const auto accountID = onMain([&] {
        auto boxes = seed(server);
        addStoredMessage(boxes.odd, 9, true, messageID);
        view_->save();
        return boxes.account.id();
    });

    const auto failure = varek::testing::failureAs<SyncCoordinatorError>(
        [&] { onMainAwait(coordinator->actions().restoreMessage(messageID, "Bad&Jjo", "INBOX", accountID)); });

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), SyncCoordinatorError::Case::ambiguousMailbox);
    EXPECT_TRUE(server.clientLines().empty()) << ::testing::PrintToString(server.clientLines());
}

// ---- IDLE reactions ----------------------------------------------------------

class IdleEventLookAlikeTest : public LookAlikeMailboxesTest {
protected:
    // The membership check after an expunge: `name` holds no message now.
    static std::vector<std::string> emptiedScript(const std::string& name) {
        return joined({{"S:* OK [CAPABILITY " + capabilities + "] scripted", "C:LOGIN",
                        "S:{tag} OK [CAPABILITY " + capabilities + "] welcome"},
                       select(name, 0, 11),
                       {"C:UID SEARCH", "S:* SEARCH", "S:{tag} OK searched"}});
    }
};

TEST_F(IdleEventLookAlikeTest, AnExpungeReconcilesTheMailboxTheServersNameNames) {
    const struct Case {
        const char* name;
        std::string serverName;
        // UIDs of each look-alike's rows left after the reaction.
        std::vector<std::int64_t> oddLeft;
        std::vector<std::int64_t> lookAlikeLeft;
    } cases[] = {
        // A path lookup would reconcile the look-alike: its rows would go
        // and "Bad&Jjo" keep a message the server no longer has.
        {"an event about Bad&Jjo", "Bad&Jjo", {}, {3, 4}},
        // Row 4 waits to move from here into "Bad&Jjo" (not yet applied
        // locally). Only a pending move into this very mailbox keeps a row
        // the server no longer lists; the path alone would keep row 4 here
        // for good.
        {"an event about Bad&-Jjo", "Bad&-Jjo", {5}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ImapScriptServer server({emptiedScript(c.serverName), {"CLOSE"}});
        restartOn(server);
        store::ObjectId odd;
        store::ObjectId lookAlike;
        const auto accountID = onMain([&] {
            auto boxes = seed(server);
            boxes.lookAlike.setUidValidity(11);
            message(boxes.odd, 5);
            message(boxes.lookAlike, 3);
            auto waiting = message(boxes.lookAlike, 4);
            recordMove(waiting, boxes.lookAlike, std::nullopt, "queued", "Bad&Jjo");
            waiting.setPendingSourceMailbox(boxes.lookAlike);
            waiting.object().set(store::keys::message::pendingDestinationMailboxServerName,
                                 std::optional<std::string>("Bad&Jjo"));
            view_->save();
            odd = boxes.odd.object().objectId();
            lookAlike = boxes.lookAlike.object().objectId();
            return boxes.account.id();
        });

        onMainAwait(coordinator->handleIdleEvent(
            IMAPIdleEvent::messagesExpunged(accountID, IMAPMailboxAddress("Bad&Jjo", c.serverName))));

        EXPECT_EQ(namedMailboxes(server),
                  (std::vector<std::string>{"STATUS " + c.serverName, "SELECT " + c.serverName}));
        const auto uidsOf = [&](store::ObjectId mailbox) {
            return onMain([&] {
                std::vector<std::int64_t> uids;
                for (const auto& row : model::Mailbox(view_->existingObject(mailbox)).messages())
                    if (row.isLive()) uids.push_back(row.uid());
                std::sort(uids.begin(), uids.end());
                return uids;
            });
        };
        EXPECT_EQ(uidsOf(odd), c.oddLeft);
        EXPECT_EQ(uidsOf(lookAlike), c.lookAlikeLeft);
    }
}

// ---- mailbox management -------------------------------------------------------

class MailboxLifecycleLookAlikeTest : public LookAlikeMailboxesTest {
protected:
    static std::vector<std::string> greeting() {
        return {"S:* OK [CAPABILITY " + capabilities + "] scripted", "C:LOGIN",
                "S:{tag} OK [CAPABILITY " + capabilities + "] welcome"};
    }

    // "path as server name" of each of the account's live rows.
    std::multiset<std::string> rows(const store::Uuid& accountID) {
        return onMain([&] {
            std::multiset<std::string> found;
            for (auto* object :
                 view_->fetch(store::FetchRequest("Mailbox", store::Predicate::equal("account.id", accountID)))) {
                const model::Mailbox row(*object);
                if (row.isLive()) found.insert(row.path() + " as " + row.serverName().value_or("-"));
            }
            return found;
        });
    }
};

TEST_F(MailboxLifecycleLookAlikeTest, ANewChildIsNamedOnItsParentsServerName) {
    testkit::ImapScriptServer server(
        {joined({greeting(), {"C:CREATE", "S:{tag} OK created", "C:SUBSCRIBE", "S:{tag} OK subscribed", "CLOSE"}}),
         {"CLOSE"}});
    restartOn(server);
    store::ObjectId account;
    store::ObjectId odd;
    const auto accountID = onMain([&] {
        auto boxes = seed(server);
        boxes.odd.setDelimiter("/");
        view_->save();
        account = boxes.account.object().objectId();
        odd = boxes.odd.object().objectId();
        return boxes.account.id();
    });

    onMainAwait([](std::shared_ptr<SyncCoordinator> coordinator, std::shared_ptr<store::ObjectContext> view,
                   store::ObjectId account, store::ObjectId parent) -> asio::awaitable<int> {
        co_await coordinator->mailboxes().createMailbox("Café", model::EmailAccount(view->existingObject(account)),
                                                        model::Mailbox(view->existingObject(parent)));
        co_return 0;
    }(coordinator, view_, account, odd));

    EXPECT_EQ(namedMailboxes(server),
              (std::vector<std::string>{"CREATE Bad&Jjo/Caf&AOk-", "SUBSCRIBE Bad&Jjo/Caf&AOk-"}));
    // The refresh after it fails here: the row is as the creation made it.
    EXPECT_EQ(rows(accountID),
              (std::multiset<std::string>{"INBOX as INBOX", "Bad&Jjo as Bad&-Jjo", "Bad&Jjo as Bad&Jjo",
                                          "Solo&Jjo as Solo&Jjo", "Bad&Jjo/Café as Bad&Jjo/Caf&AOk-"}));
}

// The renamed mailbox and its children take the server's new names at once
// (the refresh after the rename fails here, so the rows keep what the rename
// gave them); a child of the look-alike, which shares the path's prefix, is
// left be.
TEST_F(MailboxLifecycleLookAlikeTest, ARenameKeepsTheParentsServerNameAndRenamesOnlyItsOwnChildren) {
    const struct Case {
        const char* name;
        std::string renamed;
        std::string rename;
        std::multiset<std::string> rows;
    } cases[] = {
        {"a child of Bad&Jjo",
         "Bad&Jjo/Old",
         "RENAME Bad&Jjo/Old Bad&Jjo/Th&AOk-",
         {"INBOX as INBOX", "Bad&Jjo as Bad&-Jjo", "Bad&Jjo as Bad&Jjo", "Solo&Jjo as Solo&Jjo",
          "Bad&Jjo/Thé as Bad&Jjo/Th&AOk-", "Bad&Jjo/Thé/Deep as Bad&Jjo/Th&AOk-/Deep",
          "Bad&Jjo/Kept as Bad&-Jjo/Kept"}},
        {"Bad&Jjo itself",
         "Bad&Jjo",
         "RENAME Bad&Jjo Th&AOk-",
         {"INBOX as INBOX", "Bad&Jjo as Bad&-Jjo", "Thé as Th&AOk-", "Solo&Jjo as Solo&Jjo", "Thé/Old as Th&AOk-/Old",
          "Thé/Old/Deep as Th&AOk-/Old/Deep", "Bad&Jjo/Kept as Bad&-Jjo/Kept"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ImapScriptServer server(
            {joined({greeting(), {"C:RENAME", "S:{tag} OK renamed", "CLOSE"}}), {"CLOSE"}});
        restartOn(server);
        store::ObjectId renamed;
        const auto accountID = onMain([&] {
            auto boxes = seed(server);
            for (auto* row : {&boxes.odd, &boxes.lookAlike})
                row->setDelimiter("/");
            const auto child = [&](const model::Mailbox& parent, const std::string& path,
                                   const std::string& serverName) {
                auto row = addMailbox(boxes.account, path);
                row.setServerName(serverName);
                row.setDelimiter("/");
                row.setParent(parent);
                return row;
            };
            const auto own = child(boxes.odd, "Bad&Jjo/Old", "Bad&Jjo/Old");
            child(own, "Bad&Jjo/Old/Deep", "Bad&Jjo/Old/Deep");
            child(boxes.lookAlike, "Bad&Jjo/Kept", "Bad&-Jjo/Kept");
            view_->save();
            renamed = (c.renamed == "Bad&Jjo" ? boxes.odd : own).object().objectId();
            return boxes.account.id();
        });

        onMainAwait([](std::shared_ptr<SyncCoordinator> coordinator, std::shared_ptr<store::ObjectContext> view,
                       store::ObjectId mailbox) -> asio::awaitable<int> {
            co_await coordinator->mailboxes().renameMailbox(model::Mailbox(view->existingObject(mailbox)), "Thé");
            co_return 0;
        }(coordinator, view_, renamed));

        EXPECT_EQ(namedMailboxes(server), (std::vector<std::string>{c.rename}));
        EXPECT_EQ(rows(accountID), c.rows);
    }
}

} // namespace
