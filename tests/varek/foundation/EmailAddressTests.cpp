#include "varek/foundation/EmailAddress.h"

#include <gtest/gtest.h>

using varek::foundation::EmailAddress;
using varek::foundation::normalizeEmailAddress;
using varek::foundation::parseEmailAddress;

TEST(EmailAddressTests, AcceptsAndLowercases) {
    EXPECT_EQ(parseEmailAddress("  Ann.Lee+Tag@Example.COM\n"), (EmailAddress{"ann.lee+tag", "example.com"}));
    EXPECT_EQ(parseEmailAddress("o'neil/{x}@a-b.co"), (EmailAddress{"o'neil/{x}", "a-b.co"}));
    // The rule SMTP submission applies: digits and hyphens in every label,
    // quoted local parts.
    EXPECT_EQ(parseEmailAddress("Me@Mail.My-Company2.com"), (EmailAddress{"me", "mail.my-company2.com"}));
    EXPECT_EQ(parseEmailAddress("\"Ann Lee\"@example.com"), (EmailAddress{"\"ann lee\"", "example.com"}));
}

TEST(EmailAddressTests, LengthLimitsAreInclusive) {
    const std::string label63(63, 'a');
    // 64 + 1 + 63 + 1 + 63 + 1 + 61 = 254 bytes.
    const std::string at254 = std::string(64, 'l') + "@" + label63 + "." + label63 + "." + std::string(61, 'c');
    ASSERT_EQ(at254.size(), 254u);
    EXPECT_TRUE(parseEmailAddress(at254));
    EXPECT_FALSE(parseEmailAddress(at254 + "c"));
    EXPECT_TRUE(parseEmailAddress(std::string(64, 'l') + "@example.com"));
    EXPECT_FALSE(parseEmailAddress(std::string(65, 'l') + "@example.com"));
    EXPECT_TRUE(parseEmailAddress("a@" + label63 + ".com"));
    EXPECT_FALSE(parseEmailAddress("a@" + label63 + "a.com"));
}

TEST(EmailAddressTests, RejectsWhatIsNotAPlainAddress) {
    for (const char* text : {"",
                             "   ",
                             "a@b@example.com",
                             "a b@example.com",
                             "x@host.42",
                             ".a@example.com",
                             "a.@example.com",
                             "a..b@example.com",
                             "j\xC3\xB6rg@example.com",
                             "a@ex\xC3\xA4mple.com",
                             "@example.com",
                             "a@",
                             "a@localhost",
                             "a@example..com",
                             "a@.example.com",
                             "a@example.com.",
                             "a@-example.com",
                             "a@example-.com",
                             "a@ex_ample.com",
                             "a@[127.0.0.1]",
                             "a@example.c",
                             "a(b)@example.com"}) {
        EXPECT_FALSE(parseEmailAddress(text)) << text;
    }
}

TEST(EmailAddressTests, NormalisesTheBracketedAddress) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"Ann Lee <Ann@Example.COM>", "ann@example.com"},
        {"  ANN@EXAMPLE.COM\t", "ann@example.com"},
        {"> odd <", "> odd <"},
        {"Ann <>", ""},
        {"\nAnn@Example.com ", "\nann@example.com"},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeEmailAddress(c.text), c.expected) << c.text;
    }
}
