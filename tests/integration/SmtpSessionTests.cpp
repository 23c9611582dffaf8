// The SMTP session against the kit's real servers: Dovecot's submission
// service (STARTTLS on one port, implicit TLS on another, relaying to the
// sink) and the recording sink itself.

#include "LoopbackServers.h"
#include "SmtpSessionSupport.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel::smtp;

namespace varek::integration {
namespace {

// Waits for the sink to hold `count` messages, with a deadline.
std::vector<testkit::ReceivedMessage> sinkMessages(std::size_t count) {
    std::vector<testkit::ReceivedMessage> messages;
    varek::testing::waitUntil(
        [&] {
            messages = smtpSink().receivedMessages();
            return messages.size() >= count;
        },
        std::chrono::seconds(20));
    return messages;
}

std::string rawMessage(const std::string& body) {
    return "From: alice@varek.test\r\nTo: bob@varek.test\r\nSubject: test\r\n"
           "Message-ID: <t1@varek.test>\r\n\r\n" +
           body;
}

class SmtpSessionTest : public ::testing::Test {
protected:
    void SetUp() override { smtpSink().clear(); }

    SmtpSession submission(bool implicitTls) {
        const auto port = implicitTls ? dovecot().submissionsPort() : dovecot().submissionPort();
        return SmtpSession(dovecot().host(), port, dovecot().caCertPath(), implicitTls);
    }
};

TEST_F(SmtpSessionTest, StartTlsSubmissionWithPhasesAndDotStuffing) {
    auto session = SmtpSession(dovecot().host(), dovecot().submissionPort(), dovecot().caCertPath());
    auto& server = *session.server;
    session.run(server.connect());
    EXPECT_TRUE(server.isTLSEnabled());
    EXPECT_TRUE(server.hasCapability("AUTH PLAIN")) << "AUTH is offered only after TLS";
    const auto& alice = dovecot().user("alice");
    session.run(server.authenticate(alice.login, alice.password));

    const std::string body = ".leading dot\r\n..two dots\r\n.\r\nbare\nline ends\rend";
    const std::string content = rawMessage(body);
    std::vector<SMTPSubmissionPhase> phases;
    bool beforeDataRan = false;
    SMTPServer::Progress progress = [&phases](SMTPSubmissionPhase phase) -> boost::asio::awaitable<void> {
        phases.push_back(phase);
        co_return;
    };
    SMTPServer::BeforeData beforeData = [&beforeDataRan]() -> boost::asio::awaitable<void> {
        beforeDataRan = true;
        co_return;
    };
    session.run(
        server.sendRawEmail(content, alice.address, {"bob@varek.test", "carol@varek.test"}, beforeData, progress));
    EXPECT_TRUE(beforeDataRan);
    EXPECT_EQ(phases, (std::vector<SMTPSubmissionPhase>{SMTPSubmissionPhase::envelope,
                                                        SMTPSubmissionPhase::awaitingDataContinuation,
                                                        SMTPSubmissionPhase::awaitingFinalAcceptance}));
    auto messages = sinkMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].recipients, (std::vector<std::string>{"bob@varek.test", "carol@varek.test"}));
    EXPECT_NE(messages[0].data.find("\r\n.leading dot\r\n..two dots\r\n.\r\nbare\r\nline ends\r\nend"),
              std::string::npos)
        << messages[0].data;

    session.run(server.disconnect());
    EXPECT_FALSE(server.isConnected());
    EXPECT_TRUE(server.capabilities().empty());
}

TEST_F(SmtpSessionTest, ImplicitTlsSubmissionOfAMessageModel) {
    auto session = submission(true);
    auto& server = *session.server;
    session.run(server.connect());
    EXPECT_FALSE(server.isTLSEnabled()) << "no upgrade on a connection that started with TLS";
    EXPECT_FALSE(server.hasCapability("STARTTLS"));
    const auto& bob = dovecot().user("bob");
    session.run(server.authenticate(bob.login, bob.password));

    ostrel::mime::Email email;
    email.sender = {std::string("Bob"), bob.address};
    email.recipients = {{std::nullopt, "to@varek.test"}};
    email.ccRecipients = {{std::nullopt, "cc@varek.test"}};
    email.bccRecipients = {{std::nullopt, "bcc@varek.test"}};
    email.subject = "Gr\xC3\xBC\xC3\x9F"
                    "e";
    email.textBody = "Hallo \xC3\xA4\xC3\xB6\xC3\xBC\n.a line with a dot\n";
    session.run(server.sendEmail(email));
    auto messages = sinkMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].recipients, (std::vector<std::string>{"to@varek.test", "cc@varek.test", "bcc@varek.test"}));
    EXPECT_EQ(messages[0].data.find("bcc@varek.test"), std::string::npos) << "Bcc stays out of the header";
    session.run(server.abortConnection());
    EXPECT_FALSE(server.isConnected());
}

TEST_F(SmtpSessionTest, RefusedPasswordTriesEveryMechanismAndKeepsTheConnection) {
    auto session = submission(true);
    auto& server = *session.server;
    session.run(server.connect());
    auto error = session.failure(server.authenticate(dovecot().user("alice").login, "wrong"));
    EXPECT_EQ(error.kind(), SMTPError::Case::authenticationFailed);
    EXPECT_EQ(error.message(), "Authentication failed with all available methods");
    EXPECT_TRUE(server.isConnected());
    error = session.failure(server.authenticateXOAUTH2("alice@varek.test", "token"));
    EXPECT_EQ(error.message(), "XOAUTH2 not advertised by server");
    session.run(server.disconnect());
}

TEST_F(SmtpSessionTest, RefusedRecipientIsReportedAfterRsetAndTheSessionGoesOn) {
    // Through Dovecot (PIPELINING), which passes the sink's refusal on.
    auto session = submission(false);
    auto& server = *session.server;
    session.run(server.connect());
    ASSERT_TRUE(server.hasCapability("PIPELINING"));
    const auto& alice = dovecot().user("alice");
    session.run(server.authenticate(alice.login, alice.password));
    const std::string content = rawMessage("never sent\r\n");
    bool beforeDataRan = false;
    SMTPServer::BeforeData beforeData = [&beforeDataRan]() -> boost::asio::awaitable<void> {
        beforeDataRan = true;
        co_return;
    };
    auto error = session.failure(server.sendRawEmail(
        content, alice.address, {"bob@varek.test", "refused-1@varek.test", "carol@varek.test"}, beforeData));
    ASSERT_EQ(error.kind(), SMTPError::Case::recipientRejected) << error.what();
    ASSERT_EQ(error.rejections().size(), 1u);
    EXPECT_EQ(error.rejections()[0].address, "refused-1@varek.test");
    EXPECT_EQ(error.rejections()[0].responseCode, 550);
    EXPECT_TRUE(error.rejections()[0].responseMessage.starts_with("550")) << error.rejections()[0].responseMessage;
    EXPECT_FALSE(beforeDataRan);
    EXPECT_TRUE(server.isConnected()) << "the server accepted RSET";

    session.run(server.sendRawEmail(content, alice.address, {"bob@varek.test"}));
    auto messages = sinkMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"bob@varek.test"});
    session.run(server.disconnect());
}

TEST_F(SmtpSessionTest, FailingBeforeDataSendsNoMessageAndDropsTheConnection) {
    auto session = SmtpSession(smtpSink().host(), smtpSink().port(), smtpSink().caCertPath());
    auto& server = *session.server;
    session.run(server.connect());
    session.run(server.authenticate(smtpSink().login(), smtpSink().password()));
    std::vector<SMTPSubmissionPhase> phases;
    SMTPServer::Progress progress = [&phases](SMTPSubmissionPhase phase) -> boost::asio::awaitable<void> {
        phases.push_back(phase);
        co_return;
    };
    SMTPServer::BeforeData beforeData = []() -> boost::asio::awaitable<void> {
        throw std::runtime_error("the outbox entry is gone");
        co_return;
    };
    const std::string content = rawMessage("body\r\n");
    try {
        session.run(server.sendRawEmail(content, smtpSink().login(), {"bob@varek.test"}, beforeData, progress));
        ADD_FAILURE() << "the submission succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the outbox entry is gone");
    }
    EXPECT_EQ(phases.size(), 2u);
    EXPECT_FALSE(server.isConnected());
    EXPECT_TRUE(smtpSink().receivedMessages().empty());
}

TEST_F(SmtpSessionTest, LargeMessageArrivesIntact) {
    auto session = SmtpSession(smtpSink().host(), smtpSink().port(), smtpSink().caCertPath());
    auto& server = *session.server;
    session.run(server.connect());
    session.run(server.authenticate(smtpSink().login(), smtpSink().password()));
    std::string body;
    body.reserve(25 * 1024 * 1024 + 100);
    for (std::size_t line = 0; body.size() < 25 * 1024 * 1024; ++line) {
        body += (line % 97 == 0 ? "." : "") + std::to_string(line) + std::string(70, 'x') + "\r\n";
    }
    const std::string content = rawMessage(body);
    session.run(server.sendRawEmail(content, smtpSink().login(), {"bob@varek.test"}));
    auto messages = sinkMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].data == content) << "sizes " << messages[0].data.size() << " and " << content.size();
    EXPECT_TRUE(messages[0].tls);
    EXPECT_EQ(messages[0].authLogin, smtpSink().login());
    session.run(server.disconnect());
}

} // namespace
} // namespace varek::integration
