#include "ostrel/imap/types/MessageIdentifier.h"

#include "ostrel/imap/types/ModelCoding.h"

#include <gtest/gtest.h>

namespace ostrel::imap {
namespace {

using Ranges = std::vector<NumberRangeSet::Range>;

std::vector<std::uint32_t> values(const UIDSet& set) {
    std::vector<std::uint32_t> out;
    for (auto uid : set.toArray())
        out.push_back(uid.value);
    return out;
}

TEST(MessageIdentifierSet, StoresRangesAndMergesTouchingOnes) {
    UIDSet set(std::vector<UID>{{5}, {3}, {4}, {3}});
    EXPECT_EQ(set.ranges(), (Ranges{{3, 5}}));
    EXPECT_EQ(set.count(), 3u);
    EXPECT_EQ(values(set), (std::vector<std::uint32_t>{3, 4, 5}));
    EXPECT_TRUE(set.contains(UID{4}));
    EXPECT_FALSE(set.contains(UID{6}));

    UIDSet grown(UID{1}, UID{9});
    grown.insert(UID{10});
    EXPECT_EQ(grown.ranges(), (Ranges{{1, 10}}));
    grown.insert(UID{12});
    EXPECT_EQ(grown.ranges(), (Ranges{{1, 10}, {12, 12}}));
    grown.insert(UID{11});
    EXPECT_EQ(grown.ranges(), (Ranges{{1, 12}}));
    EXPECT_EQ(grown.wireSet()->text(), "1:12");

    auto tail = UIDSet::startingAt(UID{4'000'000'000u});
    EXPECT_EQ(tail.count(), 294'967'296u);
    EXPECT_EQ(tail.ranges(), (Ranges{{4'000'000'000, 4'294'967'295}}));

    UIDSet empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_TRUE(empty.ranges().empty() && empty.toArray().empty());
    EXPECT_FALSE(empty.wireSet());
}

TEST(MessageIdentifierSet, WireSetHoldsTheSameMembers) {
    SequenceNumberSet set;
    set.insert(SequenceNumber{7});
    set.insert(SequenceNumber{1}, SequenceNumber{3});
    EXPECT_EQ(set.wireSet()->text(), "1:3,7");
    EXPECT_EQ(set.wireSet()->expanded(), (std::vector<std::uint32_t>{1, 2, 3, 7}));
}

TEST(MessageIdentifierSet, ParsesItsTextForm) {
    struct Case {
        const char* text;
        std::optional<std::vector<std::uint32_t>> expected;
    } cases[] = {
        {"1-3,7", std::vector<std::uint32_t>{1, 2, 3, 7}},
        {"1-3, 7", std::vector<std::uint32_t>{1, 2, 3, 7}},
        {" 42 ", std::vector<std::uint32_t>{42}},
        {"+5", std::vector<std::uint32_t>{5}},
        {"2 -  4", std::vector<std::uint32_t>{2, 3, 4}},
        {"5-3", std::vector<std::uint32_t>{3, 4, 5}},
        {"-5", std::nullopt},
        {"1,,2", std::nullopt},
        {"a", std::nullopt},
        {"1-2-3", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"1\n", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        auto set = UIDSet::parse(c.text);
        EXPECT_EQ(set.has_value(), c.expected.has_value()) << c.text;
        if (set && c.expected) {
            EXPECT_EQ(values(*set), *c.expected) << c.text;
        }
    }
}

// Under the sanitizer build each of these aborted on signed overflow: the
// merge looked one past the largest value and count() spanned the whole
// 64-bit range.
TEST(MessageIdentifierSet, RangesAtTheLimitsOfTheNumberTypeStayDefined) {
    constexpr auto top = INT64_MAX;
    constexpr auto bottom = INT64_MIN;
    auto parsed = NumberRangeSet::parse("1-9223372036854775807, 9223372036854775806");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->ranges(), (Ranges{{1, top}}));
    EXPECT_TRUE(parsed->contains(top));
    EXPECT_EQ(parsed->count(), static_cast<std::uint64_t>(top));
    EXPECT_FALSE(NumberRangeSet::parse("9223372036854775808"));

    NumberRangeSet whole;
    whole.insert(top, top);
    whole.insert(bottom, bottom);
    whole.insert(bottom + 2, top - 2);
    EXPECT_EQ(whole.ranges(), (Ranges{{bottom, bottom}, {bottom + 2, top - 2}, {top, top}}));
    whole.insert(bottom, top);
    EXPECT_EQ(whole.ranges(), (Ranges{{bottom, top}}));
    EXPECT_EQ(whole.count(), UINT64_MAX);

    // Plain numbers beyond the 32-bit bound never reach the identifiers.
    UIDSet set = *UIDSet::parse("4294967294-9223372036854775807");
    EXPECT_EQ(values(set), (std::vector<std::uint32_t>{4'294'967'294u, 4'294'967'295u}));
    EXPECT_EQ(set.wireSet()->ranges(), (std::vector<SequenceSet::Range>{{4'294'967'294u, 4'294'967'295u}}));
}

TEST(MessageIdentifier, OrderAndStoredForm) {
    EXPECT_LT(UID{7}, UID{9});
    EXPECT_EQ(UID{4'294'967'295u}, UID::max());
    EXPECT_EQ(nlohmann::json(UID{7}).dump(), "7");
    EXPECT_EQ(nlohmann::json(7).get<UID>(), UID{7});
    EXPECT_EQ(nlohmann::json(SequenceNumber{4'294'967'295u}).get<SequenceNumber>(), SequenceNumber::max());
    EXPECT_THROW(nlohmann::json("7").get<UID>(), nlohmann::json::exception);
}

} // namespace
} // namespace ostrel::imap
