#include "ostrel/imap/types/SearchCriteria.h"

#include "ostrel/imap/types/IMAPError.h"

#include <gtest/gtest.h>
#include <unicode/timezone.h>

namespace ostrel::imap {
namespace {

using Kind = SearchCriteria::Kind;

// The command as the server receives it, every segment joined.
std::string wire(const std::vector<SearchCriteria>& criteria, EncoderOptions options = {}) {
    std::vector<SearchKey> keys;
    for (const auto& criterion : criteria)
        keys.push_back(criterion.searchKey());
    TaggedCommand command{"A1", {}};
    command.raw("SEARCH");
    SearchKey::conjunction(std::move(keys)).appendTo(command);
    std::string out;
    for (const auto& segment : CommandEncoder(options).encode(command).segments)
        out += segment;
    return out;
}

SearchCriteria flag(Kind kind) { return SearchCriteria::flag(kind); }

TEST(SearchCriteria, NestingIsParenthesisedWhereItCombinesKeys) {
    struct Row {
        const char* name;
        std::vector<SearchCriteria> criteria;
        std::string expected;
    };
    const std::vector<Row> rows{
        {"plain keys",
         {flag(Kind::seen), SearchCriteria::text(Kind::from, "alice")},
         "A1 SEARCH SEEN FROM \"alice\"\r\n"},
        {"or member",
         {SearchCriteria::disjunction(flag(Kind::seen), flag(Kind::flagged)), flag(Kind::unseen)},
         "A1 SEARCH (OR SEEN FLAGGED) UNSEEN\r\n"},
        {"not alone", {SearchCriteria::negation(flag(Kind::seen))}, "A1 SEARCH (NOT SEEN)\r\n"},
        {"empty and", {SearchCriteria::conjunction({})}, "A1 SEARCH ()\r\n"},
        {"nothing at all", {}, "A1 SEARCH ()\r\n"},
        {"operands",
         {SearchCriteria::disjunction(SearchCriteria::conjunction({flag(Kind::new_), flag(Kind::draft)}),
                                      SearchCriteria::negation(SearchCriteria::text(Kind::subject, "x y")))},
         "A1 SEARCH (OR (NEW DRAFT) (NOT SUBJECT \"x y\"))\r\n"},
        {"and of one", {SearchCriteria::conjunction({flag(Kind::old)}), flag(Kind::all)}, "A1 SEARCH OLD ALL\r\n"},
        {"keywords",
         {SearchCriteria::text(Kind::keyword, "$Junk"), SearchCriteria::text(Kind::unkeyword, "a b"),
          SearchCriteria::text(Kind::keyword, "")},
         "A1 SEARCH KEYWORD $Junk UNKEYWORD CUSTOM KEYWORD CUSTOM\r\n"},
        {"numbers",
         {SearchCriteria::number(Kind::larger, 1024), SearchCriteria::number(Kind::uid, 1),
          SearchCriteria::number(Kind::uid, 4294967295)},
         "A1 SEARCH LARGER 1024 UID 1 UID 4294967295\r\n"},
        {"header and modseq",
         {SearchCriteria::header("List-Id", "<x>"),
          SearchCriteria::modSeq({ModSeqSearch::Entry{"/flags/\\draft", ModSeqSearch::EntryType::priv}, 620162338}),
          SearchCriteria::modSeq({std::nullopt, 7})},
         "A1 SEARCH HEADER List-Id \"<x>\" MODSEQ \"/flags/\\\\draft\" priv 620162338 MODSEQ 7\r\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(wire(row.criteria), row.expected) << row.name;
}

TEST(SearchCriteria, UserTextCannotBreakTheCommandLine) {
    EncoderOptions plus;
    plus.literalMode = EncoderOptions::LiteralMode::nonSynchronizing;
    // A line break goes as a literal, so the server reads it as text, and a
    // closing parenthesis still follows it directly.
    EXPECT_EQ(wire({SearchCriteria::negation(SearchCriteria::text(Kind::body, "x\r\nA2 DELETE INBOX"))}, plus),
              "A1 SEARCH (NOT BODY {18+}\r\nx\r\nA2 DELETE INBOX)\r\n");
    EXPECT_EQ(wire({SearchCriteria::header("X\r\nA2 LOGOUT", "\xC3\xA9")}, plus),
              "A1 SEARCH HEADER {12+}\r\nX\r\nA2 LOGOUT {2+}\r\n\xC3\xA9\r\n");
    EXPECT_EQ(wire({SearchCriteria::text(Kind::to, "\"quoted\" \\ back")}),
              "A1 SEARCH TO \"\\\"quoted\\\" \\\\ back\"\r\n");
    EXPECT_THROW(wire({SearchCriteria::text(Kind::text, std::string("a\0b", 3))}), CommandEncodingError);
}

TEST(SearchCriteria, RefusesValuesWithoutAWireForm) {
    for (std::int64_t uid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{4294967296}}) {
        EXPECT_THROW(SearchCriteria::number(Kind::uid, uid).searchKey(), IMAPError) << uid;
    }
    // 1 January 1800.
    auto tooEarly = std::chrono::system_clock::time_point(std::chrono::seconds(-5364662400));
    EXPECT_THROW(SearchCriteria::date(Kind::since, tooEarly).searchKey(), IMAPError);
}

TEST(SearchCriteria, DatesAreTheLocalCalendarDay) {
    // 2024-01-01 07:30 UTC is 23:30 on 31 December in Los Angeles.
    auto instant = std::chrono::system_clock::time_point(std::chrono::seconds(1704094200));
    EXPECT_EQ(calendarDay(instant, "America/Los_Angeles"), (CalendarDay{2023, 12, 31}));
    EXPECT_EQ(calendarDay(instant, "UTC"), (CalendarDay{2024, 1, 1}));
    EXPECT_EQ((CalendarDay{2024, 1, 5}).imapDate(), "5-Jan-2024");

    std::unique_ptr<icu::TimeZone> saved(icu::TimeZone::createDefault());
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/Los_Angeles"));
    auto sent = wire({SearchCriteria::date(Kind::since, instant), SearchCriteria::date(Kind::sentBefore, instant)});
    icu::TimeZone::adoptDefault(saved.release());
    EXPECT_EQ(sent, "A1 SEARCH SINCE 31-Dec-2023 SENTBEFORE 31-Dec-2023\r\n");
}

} // namespace
} // namespace ostrel::imap
