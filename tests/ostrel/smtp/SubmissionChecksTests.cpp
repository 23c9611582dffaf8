#include "ostrel/smtp/SubmissionChecks.h"

#include "ostrel/mime/Base64.h"

#include <gtest/gtest.h>

namespace ostrel::smtp {
namespace {

std::string failure(const std::function<void()>& check, SMTPError::Case expected) {
    try {
        check();
    } catch (const SMTPError& error) {
        EXPECT_EQ(error.kind(), expected) << error.what();
        return error.message();
    }
    return "<passed>";
}

TEST(SubmissionChecks, AddressSyntax) {
    struct Row {
        std::string address;
        bool valid;
    };
    const std::string local63(63, 'a');
    for (const auto& row : std::vector<Row>{
             {"a@b.cd", true},
             {"first.last+tag-x@mail-2.example.org", true},
             {local63 + "@example.org", true},
             {local63 + "aa@example.org", false},
             {"me@mail.my-company.com", true},
             {"a@sub.ex4mple.org", true},
             {"a@example.c", false},
             {"a@example.42", false},
             {".a@example.org", false},
             {"a.@example.org", false},
             {"j\xC3\xBCrgen@example.org", false},
             {"Alice <a@example.org>", false},
             {"<a@example.org>", false},
             {"a@example.org\n", false},
             {"a@example.org\r\nRCPT TO:<x@y.zz>", false},
             {"", false},
         }) {
        EXPECT_EQ(isValidSubmissionAddress(row.address), row.valid) << row.address;
    }
}

TEST(SubmissionChecks, CredentialsAndAuthLines) {
    EXPECT_EQ(failure([] { validateAuthenticationCredentials("", ""); }, SMTPError::Case::authenticationFailed),
              "Username cannot be empty");
    EXPECT_EQ(failure([] { validateAuthenticationCredentials("u", ""); }, SMTPError::Case::authenticationFailed),
              "Password cannot be empty");
    EXPECT_NO_THROW(validateAuthenticationCredentials("u", " "));

    EXPECT_EQ(makePlainAuthCommandLine("u", "p"), "AUTH PLAIN " + mime::base64Encoded(std::string("\0u\0p", 4)));
    EXPECT_EQ(makeAuthCommandLine("u", "p", AuthMethod::plain), makePlainAuthCommandLine("u", "p"));
    EXPECT_EQ(makeAuthCommandLine("u", "p", AuthMethod::login), "AUTH LOGIN");
    EXPECT_EQ(makeAuthCommandLine("u", "t", AuthMethod::xoauth2),
              "AUTH XOAUTH2 " + mime::base64Encoded("user=u\x01"
                                                    "auth=Bearer t\x01\x01"));
}

TEST(SubmissionChecks, SenderAndRecipient) {
    EXPECT_EQ(makeMailFromCommandLine("s@example.org", true), "MAIL FROM:<s@example.org> BODY=8BITMIME");
    EXPECT_EQ(makeMailFromCommandLine("s@example.org", false), "MAIL FROM:<s@example.org>");
    EXPECT_EQ(makeMailFromCommand("s@example.org", true).replyTimeoutSeconds, 30);
    EXPECT_EQ(failure([] { validateSenderAddress(""); }, SMTPError::Case::sendFailed),
              "Sender address cannot be empty");
    EXPECT_EQ(failure([] { makeMailFromCommand("", false); }, SMTPError::Case::invalidEmailAddress),
              "Invalid sender address: ");
    EXPECT_EQ(failure([] { validateSenderAddress("x"); }, SMTPError::Case::invalidEmailAddress),
              "Invalid sender address: x");
    EXPECT_EQ(failure([] { validateRecipientAddress(""); }, SMTPError::Case::sendFailed),
              "Recipient address cannot be empty");
    EXPECT_EQ(failure([] { validateRecipientAddress("a@b"); }, SMTPError::Case::invalidEmailAddress),
              "Invalid recipient address: a@b");
}

} // namespace
} // namespace ostrel::smtp
