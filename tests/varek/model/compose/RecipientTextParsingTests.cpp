#include "varek/model/compose/ComposeValueTypes.h"

#include <gtest/gtest.h>

using namespace varek::model;

namespace {

struct Parsed {
    std::optional<std::string> name;
    std::string address;
    bool operator==(const Parsed&) const = default;
};

std::optional<Parsed> parsed(std::string_view text) {
    auto recipient = EmailRecipient::parse(text);
    if (!recipient) return std::nullopt;
    return Parsed{recipient->name, recipient->address};
}

TEST(RecipientTextParsingTest, ParsesOneEntry) {
    struct Case {
        const char* text;
        std::optional<Parsed> expected;
    };
    const std::vector<Case> cases{
        {"Jane Doe <jane@example.com>", Parsed{"Jane Doe", "jane@example.com"}},
        {"\"Doe, Jane\" <jane@example.com>", Parsed{"Doe, Jane", "jane@example.com"}},
        {"<jane@example.com>", Parsed{std::nullopt, "jane@example.com"}},
        {"Jane < jane@example.com >", Parsed{"Jane", "jane@example.com"}},
        {"\"\" <jane@example.com>", Parsed{std::nullopt, "jane@example.com"}},
        {"jane@example.com", Parsed{std::nullopt, "jane@example.com"}},
        {"\n jane@example.com \r\n", Parsed{std::nullopt, "jane@example.com"}},
        {"Jane <not an address>", std::nullopt},
        {"Jane <jane@example.com", std::nullopt},
        {"jane@exa\nmple.com", std::nullopt},
        {"Jane\r <jane@example.com>", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"jane", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsed(c.text), c.expected) << c.text;
    EXPECT_FALSE(EmailRecipient::parse(std::string_view("jane@example.com\0x", 18)));
    EXPECT_NE(EmailRecipient::parse("a@example.com")->id, EmailRecipient::parse("a@example.com")->id);
}

struct Taken {
    std::optional<std::string> rest;
    std::vector<std::string> offered;
};

Taken take(std::string_view text, std::function<bool(const std::string&)> accept = nullptr) {
    Taken taken;
    taken.rest = EmailRecipient::takeCompletedEntries(text, [&](const std::string& entry) {
        taken.offered.push_back(entry);
        return accept ? accept(entry) : EmailRecipient::parse(entry).has_value();
    });
    return taken;
}

TEST(RecipientTextParsingTest, TakesCompletedEntries) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> rest;
        std::vector<std::string> offered;
    };
    const std::vector<Case> cases{
        {"no separator", "a@example.com", std::nullopt, {}},
        {"one entry and a space", "a@example.com; ", "", {"a@example.com"}},
        {"only separators", " , ;, ", "", {}},
        {"unfinished word", "a@example.com, jan", "jan", {"a@example.com"}},
        {"rejected entry stays",
         "a@example.com, nope, b@example.com;",
         "nope",
         {"a@example.com", "nope", "b@example.com"}},
        {"quoted comma",
         "\"Doe, Jane\" <jane@example.com>, b@example.com,",
         "",
         {"\"Doe, Jane\" <jane@example.com>", "b@example.com"}},
        {"comma inside angle brackets",
         "Jane <jane,x@example.com>; rest",
         "Jane <jane,x@example.com>; rest",
         {"Jane <jane,x@example.com>"}},
        {"escaped quote inside quotes",
         "\"a\\\", b\" <a@example.com>,",
         "\"a\\\", b\" <a@example.com>",
         {"\"a\\\", b\" <a@example.com>"}},
        {"backslash outside quotes is plain", "a\\,b@example.com", "a\\; b@example.com", {"a\\"}},
        {"unclosed quote hides separators", "\"Jane, a@example.com", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        auto taken = take(c.text);
        EXPECT_EQ(taken.rest, c.rest) << c.name;
        EXPECT_EQ(taken.offered, c.offered) << c.name;
    }

    auto rejectingSecond = take("a@example.com, b@example.com,", [](const std::string& e) { return e[0] == 'a'; });
    EXPECT_EQ(rejectingSecond.rest, "b@example.com");
    auto rejectingAll = take("x, y; z", [](const std::string&) { return false; });
    EXPECT_EQ(rejectingAll.rest, "x; y; z");
    EXPECT_EQ(rejectingAll.offered, (std::vector<std::string>{"x", "y"}));
}

} // namespace
