#include "varek/store/StringArrayTransformer.h"

#include <gtest/gtest.h>

using varek::store::Bytes;
using varek::store::StringArrayTransformer;
using varek::store::StringList;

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
