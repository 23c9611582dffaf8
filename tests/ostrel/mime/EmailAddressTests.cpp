#include "ostrel/mime/EmailAddress.h"

#include "ostrel/smtp/ClientHostName.h"

#include <gtest/gtest.h>

namespace ostrel::mime {
namespace {

TEST(EmailAddress, Parse) {
    struct Case {
        std::string text;
        std::optional<EmailAddress> expected;
    };
    const std::vector<Case> cases = {
        {"a@x.org", EmailAddress(std::nullopt, "a@x.org")},
        {"  a@x.org ", EmailAddress(std::nullopt, "  a@x.org ")},
        {"Bob <bob@x.org>", EmailAddress("Bob", "bob@x.org")},
        {"\t Bob Smith \t<bob@x.org>", EmailAddress("Bob Smith", "bob@x.org")},
        {"\"  Smith, Bob \" <bob@x.org>", EmailAddress("  Smith, Bob ", "bob@x.org")},
        {"\xF0\x9F\x98\x80\xF0\x9F\x8E\x89 <party@x.org>",
         EmailAddress("\xF0\x9F\x98\x80\xF0\x9F\x8E\x89", "party@x.org")},
        {"<bob@x.org>", std::nullopt},
        {"no address here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmailAddress::parse(c.text), c.expected) << c.text;
    }
}

TEST(EmailAddress, HeaderValue) {
    EXPECT_EQ(EmailAddress(std::nullopt, "a@x.org").headerValue(), "a@x.org");
    EXPECT_EQ(EmailAddress("", "a@x.org").headerValue(), "a@x.org");
    EXPECT_EQ(EmailAddress("Bob", "a@x.org").headerValue(), "\"Bob\" <a@x.org>");
    EXPECT_EQ(EmailAddress("Say \"hi\" \\o/", "a@x.org").headerValue(), "\"Say \\\"hi\\\" \\\\o/\" <a@x.org>");
    EXPECT_EQ(EmailAddress("J\xC3\xBCrgen", "a@x.org").headerValue(), "=?UTF-8?B?SsO8cmdlbg==?= <a@x.org>");
    // A plain name that looks like an encoded word is encoded, so no reader
    // turns it into brackets and recipients of its own.
    EXPECT_EQ(EmailAddress("=?UTF-8?B?x?=", "a@x.org").headerValue(), "=?UTF-8?B?PT9VVEYtOD9CP3g/PQ==?= <a@x.org>");
    EXPECT_EQ(EmailAddress("Line\r\nBcc: e@x.org", "a@x.org\r\nBcc: f@x.org").headerValue(),
              "\"Line  Bcc: e@x.org\" <a@x.org  Bcc: f@x.org>");
    EXPECT_EQ(EmailAddress("Soh\x01"
                           "Bell\x07\tTab\xC2\x85",
                           "a@x.org\x01")
                  .headerValue(),
              "\"SohBell Tab\" <a@x.org>");
    // The address cannot close its brackets early or split into two.
    EXPECT_EQ(EmailAddress("Eve", "a@x.org>, spy@y.example").headerValue(), "\"Eve\" <a@x.org, spy@y.example>");
    EXPECT_EQ(EmailAddress(std::nullopt, "a@x.org, spy@y.example").headerValue(), "<a@x.org, spy@y.example>");
    EXPECT_EQ(EmailAddress("\x01", "a@x.org").headerValue(), "a@x.org");
    // A word no folding can carry is encoded rather than left over 998 octets.
    EXPECT_TRUE(EmailAddress(std::string(1200, 'n'), "a@x.org").headerValue().starts_with("=?UTF-8?B?"));
}

TEST(EmailAddress, Validity) {
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"first.last+tag@mail.eu.example.com", true},
        {"a@mail.my-company.com", true},
        {"a@mx1.example2.org", true},
        {"a@example.xn--p1ai", true},
        {label63 + "@x.org", true},
        {label64 + "@x.org", true},
        {label64 + "a@x.org", false},
        {"a@" + label63 + ".org", true},
        {"a@" + label64 + ".org", false},
        {std::string(64, 'l') + "@" + label63 + "." + label63 + "." + std::string(61, 'c'), true}, // 254 bytes
        {std::string(64, 'l') + "@" + label63 + "." + label63 + "." + std::string(62, 'c'), false},
        {"o'neil/{x}=y@a-b.co", true},
        {"\"john doe\"@example.com", true},
        {"\"a\\\"b@c\"@example.com", true},
        {"\"\"@example.com", false},
        {"\"a\"b\"@example.com", false},
        {"\"a\r\nb\"@example.com", false},
        {"a\"b\"@example.com", false},
        {"a@localhost", false},
        {"a@example.c", false},
        {"a@example.123", false},
        {"a@example.-com", false},
        {"a@mail.-x.com", false},
        {".a@x.org", false},
        {" a@x.org", false},
        {"a@x.org ", false},
        {"a@x.org\n", false},
        {"a@x.org\r", false},
        {"a@x.org\r\nRCPT TO:<b@y.org>", false},
        {"a@x.org\xE2\x80\xA8", false}, // U+2028
        {"a@x.org\xC2\x85", false},     // U+0085
        {std::string("a@x.org\0", 8), false},
        {"a@[127.0.0.1]", false},
        {"Alice <a@x.org>", false},
        {"j\xC3\xBCrgen@x.org", false},
        {"a@@x.org", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmailAddress::isValid(c.text), c.valid) << c.text;
    }
}

TEST(ClientHostName, HostNameOrAddressLiteral) {
    const auto name = smtp::defaultClientHostName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_of(" \r\n"), std::string::npos);
    if (const auto address = smtp::firstInterfaceAddress()) {
        EXPECT_FALSE(address->empty());
    }
}

} // namespace
} // namespace ostrel::mime
