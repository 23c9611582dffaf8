#include "varek/model/entities/MailboxPath.h"

#include <gtest/gtest.h>

using namespace varek::model;

TEST(MailboxPath, ComponentsLeafNamesAndDisplayPaths) {
    using namespace MailboxHierarchy;
    EXPECT_FALSE(pathComponents("", "/"));
    EXPECT_FALSE(pathComponents("INBOX.", "."));
    EXPECT_FALSE(pathComponents("/a", "/"));
    EXPECT_FALSE(pathComponents("a//b", "/"));
    EXPECT_EQ(pathComponents("a/b", ""), (std::vector<std::string>{"a/b"}));
    EXPECT_EQ(pathComponents("a::b::c", "::"), (std::vector<std::string>{"a", "b", "c"}));

    std::string hundred = "x";
    for (int i = 1; i < 100; ++i)
        hundred += "/x";
    EXPECT_EQ(pathComponents(hundred, "/")->size(), 100u);
    EXPECT_FALSE(pathComponents(hundred + "/x", "/"));
    EXPECT_TRUE(pathComponents(std::string(16384, 'a'), "/"));
    EXPECT_FALSE(pathComponents(std::string(16385, 'a'), "/"));

    struct Leaf {
        const char* path;
        const char* delimiter;
        const char* fallback;
        const char* expected;
    };
    const Leaf leaves[] = {
        {"INBOX/Projects", "/", "INBOX/Projects", "Projects"},
        {"INBOX/Sent", "/", "Gesendet", "Gesendet"},
        {"x/a/b", "/", "a/b", "b"},
        {"INBOX/Work", "/", "", "Work"},
        {"INBOX.", ".", "Odd", "Odd"},
        {"INBOX.", ".", "", "INBOX."},
    };
    for (const auto& l : leaves)
        EXPECT_EQ(leafDisplayName(l.path, l.delimiter, l.fallback), l.expected) << l.path;

    EXPECT_EQ(displayPath("INBOX.Projects.2024", ".", std::string("2024")), "INBOX \u203A Projects \u203A 2024");
    EXPECT_EQ(displayPath("INBOX/Work", "/", std::string("")), "INBOX \u203A Work");
    EXPECT_EQ(displayPath("INBOX.", ".", std::string("Odd")), "Odd");
    EXPECT_EQ(displayPath("INBOX.", ".", std::nullopt), "INBOX.");
    EXPECT_EQ(displayPath("a/b", "", std::string("Leaf")), "Leaf");
}
