#include "varek/model/threading/ConversationIdentifier.h"

#include "../ModelStoreFixture.h"

using namespace varek;
using namespace varek::model;

namespace {

class ConversationIdentifierTest : public model::testing::ModelStoreFixture {
protected:
    std::vector<std::string> rowValues(const Message& message) {
        store::FetchRequest request;
        request.entityName = "ConversationIdentifier";
        request.predicate = store::Predicate::equal("messageID", message.id());
        std::vector<std::string> values;
        for (auto* row : context().fetch(request))
            values.push_back(row->string("normalizedValue"));
        std::sort(values.begin(), values.end());
        return values;
    }
};

} // namespace

TEST_F(ConversationIdentifierTest, IndexesReindexesOnlyOnChangeAndWithholdsOnReview) {
    auto account = makeAccount();
    auto inbox = makeMailbox(account, "INBOX", "inbox");
    auto message = makeMessage(inbox);
    message.setMessageId("<M@x>");
    message.setReferences({"<r@x> <m@x>"});
    ConversationIdentifier::indexMessage(message, context(), false);
    context().save();
    EXPECT_EQ(rowValues(message), (std::vector<std::string>{"m@x", "r@x"}));
    EXPECT_EQ(message.conversationIdentityVersionRaw(), 1);
    EXPECT_EQ(message.conversationIdentityFingerprint()->size(), 101u);
    EXPECT_FALSE(ConversationIdentifier::needsReindex(message));

    // Unchanged: nothing is fetched or written.
    std::int64_t fetches = 0;
    ConversationIdentifier::indexMessage(message, context(), false, nullptr, &fetches);
    EXPECT_EQ(fetches, 0);
    EXPECT_FALSE(context().hasChanges());

    // Another account: rows stay, restamped; the fingerprint changes.
    auto other = makeAccount("other@example.com");
    auto otherInbox = makeMailbox(other, "INBOX", "inbox");
    std::string before = *message.conversationIdentityFingerprint();
    message.setMailbox(otherInbox);
    EXPECT_TRUE(ConversationIdentifier::needsReindex(message));
    ConversationIdentifier::indexMessage(message, context(), false, nullptr, &fetches);
    context().save();
    EXPECT_EQ(fetches, 1);
    EXPECT_NE(*message.conversationIdentityFingerprint(), before);
    store::FetchRequest request;
    request.entityName = "ConversationIdentifier";
    request.predicate = store::Predicate::equal("accountID", other.id());
    EXPECT_EQ(context().fetch(request).size(), 2u);

    message.setThreadId("thread");
    ConversationIdentifier::indexMessage(message, context(), true);
    context().save();
    EXPECT_TRUE(rowValues(message).empty());
    EXPECT_EQ(message.conversationIdentityVersionRaw(), 2);
    EXPECT_FALSE(message.conversationIdentityFingerprint());
    EXPECT_FALSE(message.threadId());
    EXPECT_TRUE(message.references().empty());

    // No identity (a tab in a reference): withheld, no rows.
    auto broken = makeMessage(inbox, 2);
    broken.setReferences({"<a@x>\t"});
    ConversationIdentifier::indexMessage(broken, context(), false);
    EXPECT_EQ(broken.conversationIdentityVersionRaw(), 2);
    // No mailbox: withheld.
    auto loose = makeMessage(std::nullopt, 3);
    ConversationIdentifier::indexMessage(loose, context(), false);
    EXPECT_EQ(loose.conversationIdentityVersionRaw(), 2);
    // Nothing at all: indexed, no rows.
    auto bare = makeMessage(inbox, 4);
    ConversationIdentifier::indexMessage(bare, context(), false);
    context().save();
    EXPECT_EQ(bare.conversationIdentityVersionRaw(), 1);
    EXPECT_TRUE(rowValues(bare).empty());
}

TEST_F(ConversationIdentifierTest, BatchIndexesAPageOf500WithCountedFetches) {
    auto account = makeAccount();
    auto inbox = makeMailbox(account, "INBOX", "inbox");
    std::vector<Message> page;
    for (int i = 0; i < 500; ++i) {
        auto message = makeMessage(inbox, i + 1);
        message.setMessageId("<m" + std::to_string(i) + "@x>");
        message.setInReplyTo("<parent" + std::to_string(i % 50) + "@x>");
        page.push_back(message);
    }
    // New messages cost no fetch.
    EXPECT_EQ(ConversationIdentifier::indexMessagesBatch(page, {}, context()), ConversationIdentifier::BatchCounts{});
    context().save();
    // Unchanged saved messages cost none either.
    EXPECT_EQ(ConversationIdentifier::indexMessagesBatch(page, {}, context()), ConversationIdentifier::BatchCounts{});

    // Every message changed: one count query (500 result rows), then row
    // fetches of at most 400 messages: 400 and 100 messages, 2 rows each.
    for (int i = 0; i < 500; ++i)
        page[i].setReferences({"<root@x>"});
    auto counts = ConversationIdentifier::indexMessagesBatch(page, {page[0]}, context());
    EXPECT_EQ(counts.fetchCount, 3);
    EXPECT_EQ(counts.recordCount, 500 + 1000);
    context().save();
    EXPECT_EQ(page[0].conversationIdentityVersionRaw(), 2);
    EXPECT_EQ(page[1].conversationIdentityVersionRaw(), 1);

    store::FetchRequest all;
    all.entityName = "ConversationIdentifier";
    EXPECT_EQ(context().count(all), 499 * 3);

    // The fallback fetches pairs.
    for (int i = 0; i < 5; ++i)
        page[i].setReferences({"<other@x>"});
    std::vector<Message> five(page.begin(), page.begin() + 5);
    counts = ConversationIdentifier::indexMessagesBatch(five, {}, context(), false);
    EXPECT_EQ(counts.fetchCount, 3);
}

TEST_F(ConversationIdentifierTest, BatchRefusesDamagedRowCounts) {
    auto account = makeAccount();
    auto inbox = makeMailbox(account, "INBOX", "inbox");
    auto message = makeMessage(inbox);
    message.setMessageId("<m@x>");
    context().save();
    for (int i = 0; i < 4097; ++i) {
        auto& row = insertEntity(context(), "ConversationIdentifier");
        row.set("messageID", message.id());
        row.set("accountID", account.id());
        row.set("normalizedValue", "v" + std::to_string(i));
    }
    context().save();
    EXPECT_THROW(ConversationIdentifier::indexMessagesBatch({message}, {}, context()), ConversationIdentityIndexError);
}
