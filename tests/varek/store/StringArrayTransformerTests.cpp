#include "varek/store/StringArrayTransformer.h"

#include "varek/store/StoreError.h"

#include "ScaleTestSupport.h"
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

using namespace varek::store;
using namespace varek::store::testing;

namespace {

std::string written(const StringList& list, bool* replaced = nullptr) {
    const auto encoded = StringArrayTransformer::transform(list);
    if (replaced) {
        *replaced = encoded->replacedBySentinel;
    }
    return std::string(encoded->bytes.begin(), encoded->bytes.end());
}

StringList read(const std::string& stored) {
    return StringArrayTransformer::reverseTransform(Bytes(stored.begin(), stored.end()));
}

} // namespace

TEST(StringArrayTransformerTests, BoundsOnWriting) {
    const auto& sentinel = StringArrayTransformer::invalidStringArraySentinel();
    ASSERT_EQ(sentinel.size(), 1u);
    EXPECT_EQ(sentinel[0].size(), 27u);
    EXPECT_EQ(sentinel[0][0], '\0');
    EXPECT_EQ(written({}), "[]");
    EXPECT_EQ(read("[]"), StringList{});
    bool replaced = true;
    EXPECT_EQ(read(written(StringList(2048, "a"), &replaced)).size(), 2048u);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(read(written(StringList(2049, "a"), &replaced)), sentinel);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(read(written({std::string(262144, 'x')})).at(0).size(), 262144u);
    EXPECT_EQ(read(written({std::string(262144, 'x'), "y"})), sentinel);
    // Within both limits, but control characters escape to six bytes each.
    EXPECT_EQ(read(written({std::string(100000, '\x01')}, &replaced)), sentinel);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(read(written(sentinel)), sentinel);
    EXPECT_TRUE(StringArrayTransformer::fitsStoredForm({"a", "b"}));
}

TEST(StringArrayTransformerTests, UnreadableStoredFormsReadAsTheSentinel) {
    const auto& sentinel = StringArrayTransformer::invalidStringArraySentinel();
    for (const std::string stored : {"[1,2]", "{\"a\":\"b\"}", "not json", "[\"a\"", ""}) {
        EXPECT_EQ(read(stored), sentinel) << stored;
    }
    EXPECT_EQ(read("[\"a\",\"b\"]"), (StringList{"a", "b"}));
    std::string huge = "[\"" + std::string(524289 - 4, 'a') + "\"]";
    ASSERT_EQ(huge.size(), 524289u);
    EXPECT_EQ(read(huge), sentinel);
}

// One received message with too many recipients or a malformed byte does not
// cost the rest of its page; what the user writes is still refused whole.
TEST(StringArrayTransformerTests, ListsBeyondTheLimitsAreMarkedWhenReceivedAndRefusedWhenWritten) {
    const auto& sentinel = StringArrayTransformer::invalidStringArraySentinel();
    const StringList tooMany(2049, "x@varek.test");
    const StringList malformed = {"<a@varek.test>", std::string("\xC3\x28")};
    auto store = openMemoryStore();
    auto sync =
        store->newContext(ContextOptions("sync", std::nullopt, MergePolicy::error, true, WriteOrigin::received));
    auto& mailbox = makeMailbox(*sync, &makeAccount(*sync, "a@varek.test"), "INBOX");
    auto& crowded = makeMessage(*sync, &mailbox, 1, "crowded", 10);
    crowded.set("toAddresses", tooMany);
    auto& broken = makeMessage(*sync, &mailbox, 2, "broken", 20);
    broken.set("references", malformed);
    auto& plain = makeMessage(*sync, &mailbox, 3, "plain", 30);
    plain.set("toAddresses", StringList{"b@varek.test"});
    sync->save();
    EXPECT_EQ(crowded.stringList("toAddresses"), sentinel); // the saving context holds what was stored

    auto reader = store->newContext({"reader"});
    const auto messages = reader->fetch(FetchRequest("Message", std::nullopt, {{"uid"}}));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]->stringList("toAddresses"), sentinel);
    EXPECT_EQ(messages[1]->stringList("references"), sentinel);
    EXPECT_EQ(messages[2]->stringList("toAddresses"), StringList{"b@varek.test"});

    for (const auto& list : {tooMany, malformed}) {
        messages[2]->set("toAddresses", list);
        try {
            reader->save();
            ADD_FAILURE() << "a list the user wrote was saved beyond the limits";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), StoreError::Kind::validation);
        }
        EXPECT_EQ(messages[2]->stringList("toAddresses"), list); // nothing they wrote is lost
        reader->rollback();
    }
}

// The bulk paths follow the same rule: the stored row, the published notice
// and the objects that merge it all hold the marker.
TEST(StringArrayTransformerTests, BulkWritesMarkReceivedListsAndRefuseWrittenOnes) {
    const auto& sentinel = StringArrayTransformer::invalidStringArraySentinel();
    const StringList tooMany(2049, "x@varek.test");
    auto store = openMemoryStore();
    auto sync =
        store->newContext(ContextOptions("sync", std::nullopt, MergePolicy::error, true, WriteOrigin::received));
    auto user = store->newContext({"user"});
    auto& mailbox = makeMailbox(*sync, &makeAccount(*sync, "a@varek.test"), "INBOX");
    sync->save();
    auto rows = messageRows(mailbox.objectId().key, 2);
    rows.columns.push_back("toAddresses");
    rows.rows[0].push_back(tooMany);
    rows.rows[1].push_back(StringList{"b@varek.test"});

    EXPECT_THROW(user->batchInsert(rows), StoreError);
    EXPECT_EQ(user->count(FetchRequest("Message")), 0);
    ASSERT_EQ(sync->batchInsert(rows).ids.size(), 2u);
    auto holder = store->newContext({"holder"});
    const auto held = holder->fetch(FetchRequest("Message", std::nullopt, {{"uid"}}));
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0]->stringList("toAddresses"), sentinel);
    EXPECT_EQ(held[1]->stringList("toAddresses"), StringList{"b@varek.test"});

    EXPECT_THROW(user->batchUpdate({"Message", std::nullopt, {{"ccAddresses", tooMany}}}), StoreError);
    const auto updated = sync->batchUpdate({"Message", std::nullopt, {{"ccAddresses", tooMany}}});
    ASSERT_NE(updated.notice, nullptr);
    ASSERT_EQ(updated.notice->bulkUpdated.size(), 1u);
    EXPECT_EQ(updated.notice->bulkUpdated[0].attributes.at(0).second, Value(sentinel));
    holder->processPendingMerges();
    auto reader = store->newContext({"reader"});
    const auto stored = reader->fetch(FetchRequest("Message"));
    ASSERT_EQ(stored.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(held[i]->stringList("ccAddresses"), sentinel);
        EXPECT_EQ(stored[i]->stringList("ccAddresses"), sentinel);
    }
}
