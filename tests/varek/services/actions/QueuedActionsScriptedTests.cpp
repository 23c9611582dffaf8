// Queued moves and deletes replayed against a scripted server that lists two
// mailboxes whose names decode alike: "Bad&Jjo" (no modified UTF-7, read as
// itself) and "Bad&-Jjo" (the encoding of that same text). Dovecot refuses
// the first name. Every command of a replay must name the mailbox the action
// was queued on by the bytes its server listed, whether the action goes as a
// set, alone, or resumes from a receipt written before the names were kept.
#include "varek/model/actions/MessageMutationReceipt.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include "support/ImapScriptServer.h"

#include "CoordinatorActionsFixture.h"

#include <functional>
#include <sstream>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

namespace receiptKeys = store::keys::messageMutationReceipt;

const std::string capabilities = "IMAP4rev1 MOVE UIDPLUS";

std::vector<std::string> signInLines() {
    return {"S:* OK [CAPABILITY " + capabilities + "] scripted", "C:LOGIN",
            "S:{tag} OK [CAPABILITY " + capabilities + "] welcome", "C:CAPABILITY", "S:* CAPABILITY " + capabilities,
            "S:{tag} OK"};
}

std::vector<std::string> select(const std::string& name, int exists, int validity) {
    return {"C:STATUS",
            "S:* STATUS \"" + name + "\" (MESSAGES " + std::to_string(exists) + " UNSEEN 0)",
            "S:{tag} OK",
            "C:SELECT",
            "S:* " + std::to_string(exists) + " EXISTS",
            "S:* OK [UIDVALIDITY " + std::to_string(validity) + "] ok",
            "S:* OK [UIDNEXT 20] ok",
            "S:{tag} OK [READ-WRITE] selected"};
}

// The header fetch of the observation, one message per UID; no Message-ID,
// so the destination is not searched.
std::vector<std::string> headers(const std::vector<int>& uids, const std::string& flags = "") {
    std::vector<std::string> steps{"C:UID FETCH"};
    int sequence = 1;
    for (const int uid : uids)
        steps.push_back("S:* " + std::to_string(sequence++) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" + flags +
                        ") INTERNALDATE \"17-Dec-2026 00:00:00 +0000\" ENVELOPE (NIL \"queued\" NIL NIL NIL NIL NIL "
                        "NIL NIL NIL) BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 2 1))");
    steps.push_back("S:{tag} OK fetched");
    return steps;
}

std::vector<std::string> joined(const std::vector<std::vector<std::string>>& parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A delete of UID 5 in "Bad&Jjo": observed, flagged, expunged.
std::vector<std::string> deleteScript() {
    return joined({signInLines(),
                   select("Bad&Jjo", 1, 11),
                   headers({5}),
                   select("Bad&Jjo", 1, 11),
                   {"C:UID STORE", "S:* 1 FETCH (UID 5 FLAGS (\\Deleted))", "S:{tag} OK stored"},
                   select("Bad&Jjo", 1, 11),
                   {"C:UID EXPUNGE", "S:* 1 EXPUNGE", "S:{tag} OK expunged"}});
}

class QueuedActionsScriptedTest : public CoordinatorActionsTest {
protected:
    struct Mailboxes {
        model::EmailAccount account;
        model::Mailbox inbox;
        model::Mailbox odd;
    };

    // An enabled account of `server` with INBOX, "Bad&-Jjo" and "Bad&Jjo"
    // (the look-alike first, so that a lookup by path alone finds it).
    Mailboxes seed(const testkit::ImapScriptServer& server) {
        auto account = addEnabledAccount();
        account.setImapHost(server.host());
        account.setImapPort(server.port());
        account.setUsername("user");
        auto inbox = addMailbox(account, "INBOX", "inbox");
        inbox.setServerName("INBOX");
        inbox.setUidValidity(7);
        auto lookAlike = addMailbox(account, "Bad&Jjo");
        lookAlike.setServerName("Bad&-Jjo");
        lookAlike.setUidValidity(99);
        auto odd = addMailbox(account, "Bad&Jjo");
        odd.setServerName("Bad&Jjo");
        odd.setUidValidity(11);
        view_->save();
        return {account, inbox, odd};
    }

    // A server message without a Message-ID.
    model::Message message(model::Mailbox mailbox, std::int64_t uid) {
        auto row = addStoredMessage(mailbox, uid, true);
        row.setMessageId(std::nullopt);
        return row;
    }

    static void queueDelete(model::Message& row, const model::Mailbox& mailbox) {
        row.setPendingActionRaw(std::string(rawValue(MessagePendingAction::remove)));
        row.setPendingActionStatusRaw("queued");
        row.setPendingSourceMailbox(mailbox);
        row.object().set(store::keys::message::pendingSourceUID, row.uid());
    }

    // The mailbox each STATUS, SELECT, MOVE and COPY named, in order.
    static std::vector<std::string> namedMailboxes(const testkit::ImapScriptServer& server) {
        std::vector<std::string> named;
        for (const auto& line : server.clientLines()) {
            std::istringstream words(line);
            std::string tag, verb, argument;
            words >> tag >> verb;
            if (verb == "UID") words >> verb;
            if (verb == "STATUS" || verb == "SELECT") {
                words >> argument;
            } else if (verb == "MOVE" || verb == "COPY") {
                words >> argument >> argument;
            } else {
                continue;
            }
            if (argument.size() >= 2 && argument.front() == '"') argument = argument.substr(1, argument.size() - 2);
            named.push_back(verb + " " + argument);
        }
        return named;
    }

    bool processPending(store::ObjectId account) {
        return onMainAwait([](std::shared_ptr<SyncCoordinator> coordinator, std::shared_ptr<store::ObjectContext> view,
                              store::ObjectId account) -> asio::awaitable<bool> {
            co_return co_await coordinator->actions().processPendingActions(
                model::EmailAccount(view->existingObject(account)));
        }(coordinator, view_, account));
    }

    std::int64_t count(const std::string& entity) {
        return onMain([&] { return view_->count(store::FetchRequest(entity)); });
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ImapScriptServer server({c.script});
        scriptedCACertPath = server.caCertPath();
        restartCoordinator();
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


// Undo of a move into "Bad&Jjo" that the server carried out: the message is
// found and moved back out of the mailbox the move went to, not out of its
// look-alike, and the row waiting for the sync keeps both names.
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
    // The syncs after the move find the connection gone; later connections are refused.
    testkit::ImapScriptServer server({script, {"CLOSE"}});
    scriptedCACertPath = server.caCertPath();
    restartCoordinator();
    const auto accountID = onMain([&] {
        auto boxes = seed(server);
        auto row = addStoredMessage(boxes.odd, 9, true, messageID);
        recordMove(row, boxes.inbox, boxes.odd, "awaitingSync");
        row.setPendingSourceMailbox(boxes.inbox);
        row.setPendingDestinationMailbox(boxes.odd);
        view_->save();
        return boxes.account.id();
    });

    onMainAwait(coordinator->actions().restoreMessage(messageID, "Bad&Jjo", "INBOX", accountID));

    EXPECT_EQ(namedMailboxes(server), (std::vector<std::string>{"STATUS Bad&Jjo", "SELECT Bad&Jjo", "STATUS Bad&Jjo",
                                                                "SELECT Bad&Jjo", "STATUS Bad&Jjo", "SELECT Bad&Jjo",
                                                                "MOVE INBOX"}));
    onMain([&] {
        const auto rows = view_->fetch(store::FetchRequest("Message", store::Predicate::equal("messageId", messageID)));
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

} // namespace
