#include "varek/services/sync/ServerHeaderUpsert.h"

#include "varek/services/threading/ThreadingService.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include "ActionsStoreFixture.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

IMAPMessageHeader header(std::uint32_t uid, int flags = 0) {
    IMAPMessageHeader h;
    h.uid = uid;
    h.messageId = "<m" + std::to_string(uid) + "@server.test>";
    h.subject = "Server " + std::to_string(uid);
    h.fromAddress = "server@varek.test";
    h.fromName = "Server";
    h.toAddresses = {"bob@varek.test"};
    h.bccAddresses = {"hidden@varek.test"};
    h.date = std::chrono::system_clock::now();
    h.flags.rawValue = flags;
    h.snippet = "server snippet";
    h.headers = {{"reply-to", "answers@varek.test"}, {"List-Unsubscribe", "<mailto:leave@varek.test>"}};
    return h;
}

class ServerHeaderUpsertTest : public ActionsStoreFixture {
protected:
    std::vector<model::Message> rowsWithUID(std::int64_t uid) {
        store::FetchRequest request(std::string(model::Message::entityName),
                                    store::Predicate::equal("uid", uid), {{"id", true}});
        std::vector<model::Message> rows;
        for (auto* row : context->fetch(request))
            rows.emplace_back(*row);
        return rows;
    }

    void queueFlagChange(const model::Message& message, const std::string& flag) {
        auto& row = context->insert("PendingMessageMutation");
        namespace key = store::keys::pendingMessageMutation;
        row.set(key::id, store::Uuid::random());
        row.set(key::accountID, account().id());
        row.set(key::mailboxID, mailbox().id());
        row.set(key::mailboxPath, std::string("INBOX"));
        row.set(key::uidValidity, std::int64_t(7));
        row.set(key::uid, message.uid());
        row.set(key::flagRaw, flag);
        row.set(key::desiredState, true);
        row.set(key::createdAt, store::now());
        row.set(key::updatedAt, store::now());
        row.setToOne("message", &message.object());
    }
};

TEST_F(ServerHeaderUpsertTest, InsertsNewRowsAndUpdatesTheFirstRowOfAUID) {
    auto first = addMessage(5);
    auto second = addMessage(5);
    context->save();
    if (second.id() < first.id()) std::swap(first, second);
    second.setSubject("");

    upsertMessagesFromHeaders({header(5, IMAPMessageFlags::seen | IMAPMessageFlags::answered), header(6)},
                              mailbox(), *context);

    EXPECT_TRUE(first.isRead());
    EXPECT_TRUE(first.isAnswered());
    EXPECT_EQ(first.subject(), "Stored 5") << "a stored subject stays";
    EXPECT_EQ(first.bccAddresses(), store::StringList{"hidden@varek.test"});
    EXPECT_EQ(first.replyToAddress(), "answers@varek.test");
    EXPECT_FALSE(second.isRead()) << "the later row of a UID is left alone";
    EXPECT_EQ(second.subject(), "");

    const auto inserted = rowsWithUID(6);
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0].subject(), "Server 6");
    EXPECT_EQ(inserted[0].toAddresses(), store::StringList{"bob@varek.test"});
    EXPECT_EQ(inserted[0].listUnsubscribeHeader(), "<mailto:leave@varek.test>");
    EXPECT_EQ(inserted[0].threadId(), "m6@server.test");
    EXPECT_FALSE(inserted[0].bodyFetched());
    EXPECT_EQ(mailbox().messageCount(), 0) << "counters are not the upsert's";
}

TEST_F(ServerHeaderUpsertTest, EmptyFieldsAreFilledAndStoredOnesKept) {
    auto stored = addMessage(3);
    stored.setSubject("");
    stored.setSnippet("");
    stored.setThreadId("");
    auto keyed = addMessage(4);
    keyed.setThreadId("kept-thread");
    keyed.setMessageId("<own@local>");
    context->save();

    upsertMessagesFromHeaders({header(3), header(4)}, mailbox(), *context);
    EXPECT_EQ(stored.subject(), "Server 3");
    EXPECT_EQ(stored.snippet(), "server snippet");
    EXPECT_EQ(stored.threadId(), "m3@server.test") << "an empty key counts as absent";
    EXPECT_EQ(keyed.threadId(), "kept-thread");
    EXPECT_EQ(keyed.messageId(), "<own@local>");
}

TEST_F(ServerHeaderUpsertTest, ThreadKeyFallsThroughEmptyIdentifiers) {
    auto noIdentity = header(1);
    noIdentity.messageId.reset();
    auto emptyReference = header(2);
    emptyReference.references = {"", "<second@x>"};
    emptyReference.inReplyTo = " <Parent@X> ";
    auto referenced = header(3);
    referenced.references = {"<Root@X>"};
    referenced.inReplyTo = "<parent@x>";
    upsertMessagesFromHeaders({noIdentity, emptyReference, referenced}, mailbox(), *context);

    EXPECT_EQ(rowsWithUID(1).at(0).threadId(), ThreadingService::subjectThreadKey("Server 1"));
    EXPECT_EQ(rowsWithUID(2).at(0).threadId(), "parent@x");
    EXPECT_EQ(rowsWithUID(3).at(0).threadId(), "root@x");
}

TEST_F(ServerHeaderUpsertTest, PendingLocalChangesAreNotOverwritten) {
    auto readPending = addMessage(1);
    readPending.setPendingReadStateRaw(false);
    auto unreadPending = addMessage(2);
    unreadPending.setIsRead(true);
    unreadPending.setPendingReadStateRaw(true);
    auto flagPending = addMessage(3);
    flagPending.setIsFlagged(true);
    auto seenOnly = addMessage(4);
    seenOnly.setIsFlagged(true);
    context->save();
    queueFlagChange(flagPending, "flagged");
    queueFlagChange(seenOnly, "seen");

    upsertMessagesFromHeaders({header(1, IMAPMessageFlags::seen), header(2), header(3), header(4)}, mailbox(),
                              *context);
    EXPECT_FALSE(readPending.isRead());
    EXPECT_TRUE(unreadPending.isRead());
    EXPECT_TRUE(flagPending.isFlagged()) << "a queued flag change wins";
    EXPECT_FALSE(seenOnly.isFlagged()) << "a queued seen change does not hold the flag";
}

TEST_F(ServerHeaderUpsertTest, RowOfAMoveInFlightIsNotMatchedByUID) {
    auto moved = addMessage(8);
    moved.setPendingActionRaw("move");
    moved.setPendingDestinationMailboxPath("INBOX");
    moved.setPendingSourceMailboxPath("Elsewhere");
    context->save();

    upsertMessagesFromHeaders({header(8, IMAPMessageFlags::seen)}, mailbox(), *context);
    const auto rows = rowsWithUID(8);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(moved.isRead());
    EXPECT_EQ(moved.subject(), "Stored 8");
}

TEST_F(ServerHeaderUpsertTest, IdentityHeadersUnderReviewOnlyReachNewRows) {
    auto stored = addMessage(1);
    stored.setReplyToAddress("old@varek.test");
    context->save();
    auto reviewed = header(1);
    reviewed.identityHeadersNeedReview = true;
    auto fresh = header(2);
    fresh.identityHeadersNeedReview = true;
    fresh.references = {"<root@x>"};

    upsertMessagesFromHeaders({reviewed, fresh}, mailbox(), *context);
    EXPECT_EQ(stored.replyToAddress(), "old@varek.test");
    EXPECT_FALSE(stored.listUnsubscribeHeader());
    const auto inserted = rowsWithUID(2).at(0);
    EXPECT_EQ(inserted.replyToAddress(), "answers@varek.test");
    EXPECT_TRUE(inserted.references().empty()) << "withheld from threading";
    EXPECT_FALSE(inserted.threadId());
}

TEST_F(ServerHeaderUpsertTest, SameUIDTwiceUpdatesTheRowTheFirstInserted) {
    auto again = header(4, IMAPMessageFlags::flagged);
    again.subject = "Changed";
    upsertMessagesFromHeaders({header(4), again}, mailbox(), *context);
    const auto rows = rowsWithUID(4);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].isFlagged());
    EXPECT_EQ(rows[0].subject(), "Server 4");
}

TEST_F(ServerHeaderUpsertTest, EmptyPageChangesNothing) {
    upsertMessagesFromHeaders({}, mailbox(), *context);
    EXPECT_FALSE(context->hasChanges());
}

} // namespace
