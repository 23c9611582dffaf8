#include "ostrel/mime/Email.h"

#include "ostrel/mime/MessageCoding.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace ostrel::mime {
namespace {

TEST(EmailAddress, DisplayForm) {
    struct Case {
        std::optional<std::string> name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "a@example.org"},
        {"", "a@example.org"},
        {"Zoë Ångström", "Zoë Ångström <a@example.org>"},
        {"Doe, Jane", "\"Doe, Jane\" <a@example.org>"},
        {"J. Doe", "\"J. Doe\" <a@example.org>"},
        {"Say \"hi\"", "\"Say \"hi\"\" <a@example.org>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmailAddress(c.name, "a@example.org").displayForm(), c.expected);
    }
}

TEST(EmailAddress, EqualityAndHash) {
    const EmailAddress absent(std::nullopt, "a@example.org");
    const EmailAddress empty("", "a@example.org");
    EXPECT_FALSE(absent == empty);
    EXPECT_NE(absent.hashValue(), empty.hashValue());
    EXPECT_FALSE(absent == EmailAddress(std::nullopt, "A@example.org"));
    // Precomposed and decomposed é are canonically equivalent.
    const EmailAddress composed("Ren\xC3\xA9", "a@example.org");
    const EmailAddress decomposed("Rene\xCC\x81", "a@example.org");
    EXPECT_TRUE(composed == decomposed);
    std::unordered_set<EmailAddress> set{composed, decomposed, absent, empty};
    EXPECT_EQ(set.size(), 3u);
}

TEST(Email, NamesPairWithAddressesOnlyWhenCountsMatch) {
    const auto unpaired = Email::fromNamesAndAddresses("Me", "me@example.org", std::vector<std::string>{"A", "B"},
                                                       {"a@x.org", "b@x.org", "c@x.org"}, "s", "t");
    ASSERT_EQ(unpaired.recipients.size(), 3u);
    for (const auto& recipient : unpaired.recipients) {
        EXPECT_FALSE(recipient.name.has_value());
    }
    const auto paired = Email::fromNamesAndAddresses(std::nullopt, "me@example.org", std::vector<std::string>{"A", ""},
                                                     {"a@x.org", "b@x.org"}, "s", "t");
    EXPECT_EQ(paired.recipients[0], EmailAddress("A", "a@x.org"));
    EXPECT_EQ(paired.recipients[1], EmailAddress("", "b@x.org"));
    EXPECT_EQ(paired.sender, EmailAddress(std::nullopt, "me@example.org"));
    EXPECT_TRUE(paired.ccRecipients.empty());
}

TEST(Email, FromAddressTexts) {
    EXPECT_FALSE(
        Email::fromAddressTexts("not an address", std::vector<std::string>{"b@x.org"}, {}, {}, "s", "t").has_value());
    EXPECT_FALSE(Email::fromAddressTexts("a@x.org", std::vector<std::string>{"nobody", "<b@x.org>"}, {}, {}, "s", "t")
                     .has_value());
    EXPECT_FALSE(Email::fromAddressTextsWithOneRecipient("a@x.org", "nobody", {}, {}, "s", "t").has_value());
    const auto email =
        Email::fromAddressTexts("Ann <a@x.org>", {"b@x.org", "junk"}, {"bad", "c@x.org"}, {"also bad"}, "s", "t");
    ASSERT_TRUE(email);
    EXPECT_EQ(email->sender, EmailAddress("Ann", "a@x.org"));
    EXPECT_EQ(email->recipients.size(), 1u);
    EXPECT_EQ(email->ccRecipients, std::vector<EmailAddress>{EmailAddress(std::nullopt, "c@x.org")});
    EXPECT_TRUE(email->bccRecipients.empty());
}

TEST(Email, DerivedListsAndDebugDescription) {
    Email email;
    EXPECT_TRUE(email.inlineAttachments().empty());
    EXPECT_TRUE(email.regularAttachments().empty());
    email.recipients = {EmailAddress("To", "to@x.org")};
    email.ccRecipients = {EmailAddress(std::nullopt, "cc@x.org")};
    email.bccRecipients = {EmailAddress(std::nullopt, "to@x.org")};
    EXPECT_EQ(email.allRecipients().size(), 3u);
    email.bccRecipients.clear();
    email.subject = "Hi";
    email.textBody = "abc";
    EXPECT_EQ(email.debugDescription(),
              "Email {\n  Addresses: [redacted] (2 recipient(s))\n  Subject: [redacted] (2 character(s))\n"
              "  Text body: [redacted] (3 byte(s))\n  HTML body: [redacted] (0 byte(s))\n"
              "  Attachments: [names redacted] (0 file(s), 0 byte(s))\n}");
    email.subject = "e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; // é (decomposed) and a toned thumbs-up
    email.htmlBody = "<p>h\xC3\xA9</p>";
    email.attachments = std::vector<Attachment>{{"a.png", "image/png", "12345", "c1", true},
                                                {"b.pdf", "application/pdf", "xy", std::nullopt, false}};
    EXPECT_EQ(email.inlineAttachments().size(), 1u);
    EXPECT_EQ(email.regularAttachments().front().filename, "b.pdf");
    const auto description = email.debugDescription();
    EXPECT_NE(description.find("(2 character(s))"), std::string::npos);
    EXPECT_NE(description.find("HTML body: [redacted] (10 byte(s))"), std::string::npos);
    EXPECT_NE(description.find("(2 file(s), 7 byte(s))"), std::string::npos);
    EXPECT_EQ(description.find("png"), std::string::npos);
    EXPECT_EQ(description.find("to@x.org"), std::string::npos);
}

TEST(MessageCoding, RoundTripsAndRequiredKeys) {
    nlohmann::ordered_json address = EmailAddress(std::nullopt, "a@x.org");
    EXPECT_EQ(address.dump(), R"({"address":"a@x.org"})");
    EXPECT_EQ(address.get<EmailAddress>(), EmailAddress(std::nullopt, "a@x.org"));
    nlohmann::ordered_json named = EmailAddress("", "a@x.org");
    EXPECT_EQ(named.dump(), R"({"name":"","address":"a@x.org"})");

    const Attachment attachment{"f.bin", "application/octet-stream", std::string("\0\xFF", 2), std::nullopt, false};
    nlohmann::ordered_json coded = attachment;
    EXPECT_EQ(coded.dump(),
              R"({"filename":"f.bin","mimeType":"application/octet-stream","data":"AP8=","isInline":false})");
    const auto decoded = coded.get<Attachment>();
    EXPECT_EQ(decoded.data, attachment.data);
    EXPECT_FALSE(decoded.contentID.has_value());
    coded.erase("isInline");
    EXPECT_THROW(coded.get<Attachment>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json::parse(R"({"name":"x"})").get<EmailAddress>(), nlohmann::json::exception);
}

} // namespace
} // namespace ostrel::mime
