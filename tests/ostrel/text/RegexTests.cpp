#include "ostrel/text/Regex.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::text {
namespace {

TEST(Regex, AnUnfinishedScanIsNeverTakenForAnAnswer) {
    const auto catastrophic = Regex::compile("^(a+)+$", 0, 1);
    ASSERT_TRUE(catastrophic);
    const auto slow = catastrophic->scan(std::string(64, 'a') + "b");
    EXPECT_FALSE(slow.complete);
    EXPECT_FALSE(catastrophic->replacingAll(std::string(64, 'a') + "b", "x"));

    const auto word = Regex::compile("b+");
    ASSERT_TRUE(word);
    EXPECT_FALSE(word->scan("a\xFF"
                            "bb")
                     .complete); // not UTF-8
    EXPECT_EQ(word->replacingMatches("a\xFF"
                                     "bb",
                                     "x"),
              "a\xFF"
              "bb");
    const auto found = word->scan("abbcb");
    ASSERT_TRUE(found.complete);
    ASSERT_EQ(found.matches.size(), 2u);
    EXPECT_EQ(found.matches[0].begin(), 1u);
    EXPECT_EQ(found.matches[1].end(), 5u);
    EXPECT_EQ(word->scan("abbcb", true).matches.size(), 1u);
    EXPECT_EQ(Regex::escaped("a.b*(c)\xC3\xA9"), "a\\.b\\*\\(c\\)\xC3\xA9");
}

} // namespace
} // namespace ostrel::text
