#include "ostrel/imap/types/Quota.h"
#include "ostrel/imap/types/Section.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace ostrel::imap {
namespace {

TEST(Section, TextFormsOrderAndStoredForm) {
    struct Row {
        const char* text;
        std::vector<std::int64_t> numbers;
    };
    for (const auto& row : std::vector<Row>{{"1.2.3", {1, 2, 3}},
                                            {"TEXT", {1}},
                                            {"", {1}},
                                            {".", {1}},
                                            {"2.x.4", {2, 4}},
                                            {"1..2", {1, 2}},
                                            {"1.-2", {1, -2}},
                                            {"+3.4", {3, 4}},
                                            {"99999999999999999999.5", {5}}}) {
        EXPECT_EQ(Section::fromString(row.text).numbers, row.numbers) << row.text;
    }
    EXPECT_EQ(Section::fromString("1.2.3").description(), "1.2.3");
    EXPECT_LT((Section{1, 2}), (Section{1, 10}));
    EXPECT_GT((Section{1, 2}), Section{1});
    EXPECT_LT(Section{1}, (Section{1, 1}));
    EXPECT_EQ(Section{}.numbers, std::vector<std::int64_t>{1});
    EXPECT_EQ(Section(std::vector<std::int64_t>{}).numbers, std::vector<std::int64_t>{1});

    auto stored = nlohmann::json::parse(R"({"numbers":[]})").get<Section>();
    EXPECT_TRUE(stored.numbers.empty());
    EXPECT_EQ(stored.description(), "");
    EXPECT_EQ(nlohmann::json(Section{2, 1}).dump(), R"({"numbers":[2,1]})");
    EXPECT_THROW(nlohmann::json::parse("{}").get<Section>(), nlohmann::json::exception);
    std::unordered_set<Section> set{Section{1, 2}, Section{1, 2}, Section{2}};
    EXPECT_EQ(set.size(), 2u);
}

TEST(Quota, FromServerDataAndStoredForm) {
    auto quota = Quota::fromQuotaData({"User quota", {{"STORAGE", 10, 512}, {"MESSAGE", UINT64_MAX, 100}}});
    EXPECT_EQ(quota.quotaRoot, "User quota");
    EXPECT_EQ(quota.resources[1].usage, INT64_MAX);
    EXPECT_EQ(Quota::fromQuotaData({"\xFF", {{"STORAGE", 1, 2}}}), (Quota{"", {{"STORAGE", 1, 2}}}));
    nlohmann::json json = quota;
    EXPECT_EQ(json["resources"][0].dump(), R"({"limit":512,"resourceName":"STORAGE","usage":10})");
    EXPECT_EQ(json.get<Quota>(), quota);
    EXPECT_THROW(nlohmann::json::parse(R"({"quotaRoot":""})").get<Quota>(), nlohmann::json::exception);
}

} // namespace
} // namespace ostrel::imap
