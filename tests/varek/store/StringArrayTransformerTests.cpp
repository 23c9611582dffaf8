#include "StoreTestSupport.h"

#include "varek/store/StoreError.h"
#include "varek/store/StringArrayTransformer.h"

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

StringList read(const std::string& stored) { return StringArrayTransformer::reverseTransform(Bytes(stored.begin(), stored.end())); }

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
    auto sync = store->newContext(ContextOptions("sync", std::nullopt, MergePolicy::error, true, WriteOrigin::received));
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
