#include "varek/foundation/MailtoParser.h"

#include "varek/foundation/URLComponents.h"

#include <gtest/gtest.h>

using varek::foundation::MailtoData;
using varek::foundation::MailtoParser;
using varek::foundation::URLComponents;

namespace {

std::string addressList(int count, const char* separator = ",") {
    std::string list;
    for (int i = 0; i < count; ++i) {
        list += (i ? separator : "") + std::string("u") + std::to_string(i) + "@x.org";
    }
    return list;
}

} // namespace

TEST(MailtoParserTests, ReadsRecipientsSubjectAndBody) {
    const auto data = MailtoParser::parse("MAILTO:ann@x.org,%20bob@x.org?CC=c@x.org;;d@x.org&bcc=e@x.org&subject=Hi%"
                                          "20there&body=Line+1%0A&attach=/etc/passwd");
    EXPECT_EQ(data.to, (std::vector<std::string>{"ann@x.org", "bob@x.org"}));
    EXPECT_EQ(data.cc, (std::vector<std::string>{"c@x.org", "d@x.org"}));
    EXPECT_EQ(data.bcc, (std::vector<std::string>{"e@x.org"}));
    EXPECT_EQ(data.subject, "Hi there");
    EXPECT_EQ(data.body, "Line+1");
    EXPECT_TRUE(data.attachments.empty());
    EXPECT_EQ(MailtoParser::parse("mailto:?to=a@x.org&subject=%zz").subject, "%zz");
}

TEST(MailtoParserTests, UnusableLinksGiveAnEmptyPrefill) {
    for (const std::string& url : {std::string("https://x.org/?to=a@x.org"), std::string("mailto a@x.org"),
                                   std::string("mailto:a b@x.org"), "mailto:a@x.org?body=" + std::string(65536, 'b')}) {
        EXPECT_EQ(MailtoParser::parse(url), MailtoData{}) << url.substr(0, 40);
    }
}

TEST(MailtoParserTests, BoundsTheRecipients) {
    auto data = MailtoParser::parse("mailto:" + addressList(250) + "?cc=late@x.org");
    EXPECT_EQ(data.to.size(), 200u);
    EXPECT_EQ(data.to.back(), "u199@x.org");
    EXPECT_TRUE(data.cc.empty());
    data = MailtoParser::parse("mailto:" + addressList(150, ";") + "?cc=" + addressList(80));
    EXPECT_EQ(data.to.size(), 150u);
    ASSERT_EQ(data.cc.size(), 50u);
    EXPECT_EQ(data.cc.front(), "u0@x.org");
    const std::string long321 = std::string(312, 'a') + "@x.org.nl";
    ASSERT_EQ(long321.size(), 321u);
    EXPECT_EQ(MailtoParser::parseRecipients(long321 + ", ,ok@x.org"), (std::vector<std::string>{"ok@x.org"}));
    EXPECT_EQ(MailtoParser::parseRecipients(long321.substr(1)).size(), 1u);
}

TEST(MailtoParserTests, SubjectAndBodyAppendWithinLimits) {
    auto data = MailtoParser::parse("mailto:a@x.org?subject=One&subject=%20%20&subject=Two");
    EXPECT_EQ(data.subject, "One Two");
    data = MailtoParser::parse("mailto:a@x.org?body=" + std::string(60000, 'b') + "&body=" + std::string(1000, 'c'));
    EXPECT_EQ(data.body, std::string(60000, 'b') + "\n" + std::string(1000, 'c'));
    const auto full = MailtoParser::appendLimited("", std::string(70000, 'x'), 65536);
    EXPECT_EQ(full.size(), 65536u);
    EXPECT_EQ(MailtoParser::appendLimited(full, "more", 65536).size(), 65536u);
    EXPECT_EQ(MailtoParser::appendLimited(std::string(10, 'x'), "y", 10), std::string(10, 'x'));
    // Limits count user-perceived characters: e and a combining acute are one.
    EXPECT_EQ(MailtoParser::appendLimited("",
                                          "e\xCC\x81"
                                          "e\xCC\x81"
                                          "e",
                                          2),
              "e\xCC\x81"
              "e\xCC\x81");
}

TEST(MailtoParserTests, NoLineBreakReachesAHeaderValue) {
    const auto data = MailtoParser::parse(
        "mailto:a@x.org%0D%0ABcc:%20spy@x.org,ok@x.org?cc=c@x.org%0Aevil@x.org;d@x.org&bcc=e@x.org%00"
        "&subject=Hi%0D%0ABcc:%20spy@x.org%0A%0A&subject=%0D%0Atwo%00&body=Line%201%0D%0ALine%202");
    EXPECT_EQ(data.to, (std::vector<std::string>{"ok@x.org"}));
    EXPECT_EQ(data.cc, (std::vector<std::string>{"d@x.org"}));
    EXPECT_TRUE(data.bcc.empty());
    EXPECT_EQ(data.subject, "Hi Bcc: spy@x.org two");
    // The body is no header: its line breaks stay.
    EXPECT_EQ(data.body, "Line 1\r\nLine 2");
}

TEST(MailtoParserTests, URLComponentsSplitsAuthorityAndRejectsBadCharacters) {
    const auto url = URLComponents::parse("https://user:pw@[::1]:8443/a%20b?q=1#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->user, "user");
    EXPECT_EQ(url->password, "pw");
    EXPECT_EQ(url->decodedHost(), "::1");
    EXPECT_EQ(url->port, "8443");
    EXPECT_EQ(url->path, "/a%20b");
    EXPECT_EQ(url->query, "q=1");
    EXPECT_EQ(url->fragment, "f");
    EXPECT_EQ(URLComponents::parse("https:///path")->host, "");
    EXPECT_FALSE(URLComponents::parse("relative/path")->scheme);
    for (const char* bad : {"https://a b", "https://x/\"", "1https://x", "https://x:port/", "https://x/a\\b"}) {
        EXPECT_FALSE(URLComponents::parse(bad)) << bad;
    }
}
