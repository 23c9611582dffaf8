// The sync engine against the kit's Dovecot, for rows the server does not
// know by their stored UID yet: local Sent copies awaiting the server's
// copy, and messages moved locally whose move is not replayed yet.
#include "SyncEngineFixture.h"

#include <set>

using namespace varek::services;
using namespace varek::services::testing;
using varek::model::Message;
using varek::store::FetchRequest;
using varek::store::Predicate;

namespace {

class SyncEngineLocalMatch : public SyncEngineFixture {
protected:
    Message rowWithUID(const std::string& mailboxPath, std::int64_t uid) {
        auto rows = view->fetch(
            FetchRequest("Message", Predicate::equal("mailbox.path", mailboxPath) && Predicate::equal("uid", uid)));
        return Message(*rows.at(0));
    }

    Message localSentCopy(std::optional<std::string> messageId, std::string subject, std::string from,
                          std::vector<std::string> to, std::chrono::seconds afterSeedDate) {
        auto row = Message::insert(*view);
        row.setUid(0);
        row.setMessageId(std::move(messageId));
        row.setSubject(std::move(subject));
        row.setFromAddress(std::move(from));
        row.setFromName(std::string("Me, locally"));
        row.setToAddresses(std::move(to));
        row.setSnippet("written here");
        row.setInReplyTo(std::string("<local-parent@varek.test>"));
        row.setIsRead(true);
        row.setReceivedDate(varek::store::now());
        row.setDate(seedDate() + afterSeedDate);
        row.setMailbox(mailbox());
        return row;
    }

    // The Date header of every seeded message.
    static varek::store::Date seedDate() {
        using namespace std::chrono;
        return time_point_cast<microseconds>(sys_days{2026y / December / 1} + 10h);
    }

    std::size_t count(const std::string& entity) { return view->fetch(FetchRequest(entity)).size(); }
};

TEST_F(SyncEngineLocalMatch, LocalSentCopiesBecomeTheServerRowsInsteadOfDuplicates) {
    mailbox().setSpecialUseRaw("sent");
    // By Message-ID, ignoring case and surrounding blanks.
    const auto byId = localSentCopy(std::string(" <SENT.1@Varek.Test>\n"), "other subject", "me@varek.test", {},
                                    std::chrono::hours(48));
    // Without Message-ID, by subject, sender, recipients and a date 900 s off.
    const auto byContent = localSentCopy(std::nullopt, " sent 2 ", "\"Sender\" <SENDER@varek.test>", {"Bob@Varek.Test"},
                                         std::chrono::seconds(-900));
    // One second further off: no match.
    const auto tooFar =
        localSentCopy(std::nullopt, "sent 3", "\"Sender\" <sender@varek.test>", {}, std::chrono::seconds(901));
    view->save();
    seedMessages("bob", path, 3, "sent");

    const auto result = sync(MailboxSyncMode::full());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->newMessages.size(), 1u) << "adopting a copy is not new mail";
    EXPECT_EQ(result->newMessages[0].uid(), 3);
    EXPECT_EQ(byId.uid(), 1);
    EXPECT_EQ(byContent.uid(), 2);
    EXPECT_EQ(tooFar.uid(), 0);
    EXPECT_EQ(byId.messageId(), "<sent.1@varek.test>") << "the server's Message-ID replaces the local one";
    EXPECT_EQ(byContent.messageId(), "<sent.2@varek.test>");
    for (const auto& adopted : {byId, byContent}) {
        EXPECT_EQ(adopted.fromName(), "Me, locally");
        EXPECT_EQ(adopted.snippet(), "written here");
        EXPECT_EQ(adopted.inReplyTo(), "<local-parent@varek.test>");
        EXPECT_FALSE(adopted.isRead()) << "the server's flags win over the local copy's";
    }
    EXPECT_EQ(byId.subject(), "other subject");
    view->save();
    EXPECT_EQ(storedUIDs(), (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(count("PendingRuleEvaluation"), 1u) << "rules run for inserted rows only";

    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    view->save();
    EXPECT_EQ(storedUIDs(), (std::vector<std::int64_t>{0, 1, 2, 3})) << "a second sync changes nothing";
}

TEST_F(SyncEngineLocalMatch, AMessageMovedLocallyStaysAwayFromItsSourceAndIsReHomedByMessageID) {
    const auto archivePath = freshMailbox("archive");
    auto archive = varek::model::Mailbox::insert(*view);
    archive.setName(archivePath);
    archive.setPath(archivePath);
    archive.setDelimiter("/");
    archive.setSpecialUseRaw("");
    archive.setAccount(account());
    seedMessages("bob", path, 4, "moved", 1);
    seedMessages("bob", archivePath, 1, "archived");
    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    ASSERT_TRUE(onMain(engine->syncMailbox(archive, service, MailboxSyncMode::full())));

    const auto moveLocally = [&](Message row) {
        row.object().set(varek::store::keys::message::pendingSourceUID, row.uid());
        row.object().set(varek::store::keys::message::pendingActionDate, varek::store::now());
        row.setPendingActionRaw(std::string("move"));
        row.setPendingActionStatusRaw(std::string("queued"));
        row.setPendingSourceMailboxPath(path);
        row.setPendingDestinationMailboxPath(archivePath);
        row.setMailbox(archive);
        return row;
    };
    const auto unread = moveLocally(rowWithUID(path, 2));
    const auto inFlight = moveLocally(rowWithUID(path, 3));
    auto& receipt = view->insert("MessageMutationReceipt");
    receipt.set("id", varek::store::Uuid::random());
    receipt.set("messageID", inFlight.id());
    receipt.set("accountID", account().id());
    receipt.set("actionRaw", std::string("move"));
    receipt.set("statusRaw", std::string("active"));
    receipt.set("methodRaw", std::string("move"));
    receipt.set("stageRaw", std::string("sent"));
    receipt.set("commandRaw", std::string("UID MOVE"));
    receipt.set("sourceMailboxID", mailbox().id());
    receipt.set("sourceMailboxPath", path);
    receipt.set("sourceUID", std::int64_t(3));
    receipt.set("createdAt", varek::store::now());
    receipt.set("updatedAt", varek::store::now());
    view->save();

    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    view->save();
    EXPECT_EQ(storedUIDs(), (std::vector<std::int64_t>{1, 4})) << "the server still lists 2 and 3 here";
    EXPECT_EQ(mailbox().messageCount(), 2);
    EXPECT_EQ(mailbox().unreadCount(), 1);

    doveadm({"move", "-u", "bob", archivePath, "mailbox", path, "uid", "2:3"});
    const auto result = onMain(engine->syncMailbox(archive, service, MailboxSyncMode::full()));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->newMessages.empty()) << "the moved rows are re-homed, not inserted again";
    view->save();
    EXPECT_EQ(unread.uid(), 2) << "the new UID in the destination";
    EXPECT_EQ(inFlight.uid(), 3);
    EXPECT_EQ(unread.mailbox()->path(), archivePath);
    EXPECT_FALSE(unread.pendingActionRaw()) << "the server confirmed the move";
    EXPECT_FALSE(unread.object().optional(varek::store::keys::message::pendingSourceUID));
    EXPECT_EQ(inFlight.pendingActionRaw(), "move") << "a mutation still in flight keeps its pending state";
    EXPECT_EQ(view->fetch(FetchRequest("Message", Predicate::equal("mailbox.path", archivePath))).size(), 3u);
    EXPECT_EQ(count("PendingRuleEvaluation"), 5u) << "one per first-synced row, none for re-homed rows";

    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    view->save();
    EXPECT_EQ(storedUIDs(), (std::vector<std::int64_t>{1, 4}));
}

} // namespace
