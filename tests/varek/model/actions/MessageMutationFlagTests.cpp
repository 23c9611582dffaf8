#include "varek/model/actions/MessageMutationFlag.h"

#include <gtest/gtest.h>

using namespace varek::model;

TEST(MessageMutationFlag, ParsesRawFormsExactly) {
    EXPECT_EQ(MessageMutationFlag::fromRawValue("seen"), MessageMutationFlag::seen());
    EXPECT_EQ(MessageMutationFlag::fromRawValue("flagged"), MessageMutationFlag::flagged());
    EXPECT_EQ(MessageMutationFlag::fromRawValue("keyword:$Junk"), MessageMutationFlag::keyword("$Junk"));
    for (const char* raw : {"keyword:", "keyword: a", "Seen", "FLAGGED", "junk", ""})
        EXPECT_FALSE(MessageMutationFlag::fromRawValue(raw)) << raw;
    EXPECT_EQ(MessageMutationFlag::keyword("$Forwarded").rawValue(), "keyword:$Forwarded");
    EXPECT_NE(MessageMutationFlag::keyword("a"), MessageMutationFlag::keyword("A"));
}

TEST(MessageMutationFlag, KeywordValidity) {
    std::string twoByte;
    for (int i = 0; i < 128; ++i)
        twoByte += "\u00e9";
    struct Case {
        std::string keyword;
        bool valid;
    };
    const Case cases[] = {
        {"$Forwarded", true},
        {"Work", true},
        {std::string(255, 'k'), true},
        {std::string(256, 'k'), false},
        {twoByte, false},
        {"", false},
        {"a b", false},
        {"a\tb", false},
        {"a\nb", false},
        {"a\u00a0b", false},
        {"a]", false},
        {"50%", false},
        {"(x)", false},
        {"a\u200bb", false},
        {"a\u2028b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageMutationFlag::isValidKeyword(c.keyword), c.valid) << c.keyword;
}
