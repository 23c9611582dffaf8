#include "varek/model/threading/ThreadKeyJoin.h"

#include "varek/model/threading/ConversationIdentifier.h"

#include "../ModelStoreFixture.h"

using namespace varek;
using namespace varek::model;

namespace {

// Rows as the sync leaves them: a key from the headers alone, then indexed.
class ThreadKeyJoinTest : public model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        account = makeAccount();
        inbox = makeMailbox(*account, "INBOX", "inbox");
    }

    Message mail(std::optional<std::string> messageId, std::optional<std::string> inReplyTo,
                 std::vector<std::string> references, std::string key, std::optional<Mailbox> mailbox = std::nullopt) {
        auto message = makeMessage(mailbox ? mailbox : inbox, ++uid);
        message.setMessageId(std::move(messageId));
        message.setInReplyTo(std::move(inReplyTo));
        message.setReferences(std::move(references));
        message.setThreadId(std::move(key));
        ConversationIdentifier::indexMessage(message, context(), false);
        return message;
    }

    ThreadKeyJoin::Counts join(const std::vector<Message>& arrivals) {
        return ThreadKeyJoin::joinArrivals(arrivals, account->id(), context());
    }

    std::optional<EmailAccount> account;
    std::optional<Mailbox> inbox;
    std::int64_t uid = 0;
};

} // namespace

TEST_F(ThreadKeyJoinTest, RepliesNamingOnlyANearAncestorTakeTheStoredThreadsKey) {
    auto root = mail("<r@x>", std::nullopt, {}, "r@x");
    auto parent = mail("<p@x>", "<r@x>", {"<r@x>"}, "r@x");
    context().save();

    auto inReplyToOnly = mail("<c@x>", "<P@x> (Ann's message of Thu)", {}, "p@x");
    auto trimmed = mail("<d@x>", "<c@x>", {"<p@x>", "<c@x>"}, "p@x");
    auto unrelated = mail("<u@x>", std::nullopt, {}, "u@x");
    join({inReplyToOnly, trimmed, unrelated});

    EXPECT_EQ(inReplyToOnly.threadId(), "r@x");
    EXPECT_EQ(trimmed.threadId(), "r@x");
    EXPECT_EQ(unrelated.threadId(), "u@x");
    EXPECT_EQ(root.threadId(), "r@x");
    EXPECT_EQ(parent.threadId(), "r@x");
}

TEST_F(ThreadKeyJoinTest, AParentStoredAfterItsRepliesPullsTheirWholeThreadOntoItsKey) {
    auto child = mail("<c@x>", "<p@x>", {}, "p@x");
    auto grandchild = mail("<g@x>", "<c@x>", {}, "p@x");
    auto orphan = mail("<o@x>", "<c@x> <p@x>", {}, "c@x");
    auto otherAccount = makeAccount("other@example.com");
    auto elsewhere = mail("<c@x>", "<p@x>", {}, "p@x", makeMailbox(otherAccount, "INBOX", "inbox"));
    context().save();

    auto parent = mail("<p@x>", std::nullopt, {"<r@x>"}, "r@x");
    const auto counts = join({parent});
    context().save();

    EXPECT_EQ(parent.threadId(), "r@x") << "its own reference decides, no stored ancestor being there";
    EXPECT_EQ(child.threadId(), "r@x");
    EXPECT_EQ(grandchild.threadId(), "r@x") << "not connected to the parent itself, but keyed like its child";
    EXPECT_EQ(orphan.threadId(), "r@x");
    EXPECT_EQ(elsewhere.threadId(), "p@x") << "another account's rows are never touched";
    EXPECT_EQ(counts, (ThreadKeyJoin::Counts{2, 2 + 3})) << "the parent's two neighbours, then the three rows moved";
}

TEST_F(ThreadKeyJoinTest, KeysThatUnrelatedMessagesShareAreNeitherSpreadNorTaken) {
    const std::string subjectKey = "thread:" + std::string(64, 'a');
    const std::string placeholder(999, 'x');
    auto bySubject = mail("<s@x>", std::nullopt, {}, subjectKey);
    auto sameSubject = mail("<t@x>", std::nullopt, {}, subjectKey);
    auto byPlaceholder = mail("<q@x>", std::nullopt, {}, placeholder);
    auto samePlaceholder = mail("<v@x>", std::nullopt, {}, placeholder);
    auto blank = mail("<b@x>", std::nullopt, {}, "");
    context().save();

    auto reply = mail("<m@x>", "<s@x>", {"<q@x>", "<b@x>", "<s@x>"}, "q@x");
    join({reply});

    EXPECT_EQ(reply.threadId(), "q@x");
    EXPECT_EQ(bySubject.threadId(), "q@x");
    EXPECT_EQ(byPlaceholder.threadId(), "q@x");
    EXPECT_EQ(blank.threadId(), "q@x");
    EXPECT_EQ(sameSubject.threadId(), subjectKey);
    EXPECT_EQ(samePlaceholder.threadId(), placeholder);
}

TEST_F(ThreadKeyJoinTest, NewRowsFindEachOtherAndUnsavedOnesButWithheldOnesStayOut) {
    // An earlier page this context has not saved.
    auto child = mail("<c@x>", "<p@x>", {}, "p@x");
    join({child});
    EXPECT_EQ(child.threadId(), "p@x");

    auto sibling = mail("<s@x>", "<p@x>", {}, "p@x");
    auto parent = mail("<p@x>", "<r@x>", {}, "r@x");
    auto copy = mail("<p@x>", "<r@x>", {}, "r@x", makeMailbox(*account, "Archive", "archive"));
    auto withheld = makeMessage(inbox, ++uid);
    withheld.setMessageId("<w@x>");
    withheld.setInReplyTo("<p@x>");
    withheld.setThreadId("p@x");
    ConversationIdentifier::indexMessage(withheld, context(), true);
    join({sibling, parent, copy, withheld});

    EXPECT_EQ(child.threadId(), "r@x");
    EXPECT_EQ(sibling.threadId(), "r@x");
    EXPECT_EQ(parent.threadId(), "r@x");
    EXPECT_EQ(copy.threadId(), "r@x");
    EXPECT_FALSE(withheld.threadId()) << "the index cleared it and the join leaves it so";
}
