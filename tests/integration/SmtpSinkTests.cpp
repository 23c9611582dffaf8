#include "LineClient.h"
#include "LoopbackServers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

using varek::integration::dovecot;
using varek::integration::LineClient;
using varek::integration::runTask;
using varek::integration::smtpSink;

namespace {

struct Reply {
    int code = 0;
    std::string lastLine;
};

asio::awaitable<Reply> readReply(LineClient& client) {
    for (;;) {
        std::string line = co_await client.readLine();
        // "250-..." continues a reply, "250 ..." ends it.
        if (line.size() < 4 || line[3] != '-') {
            co_return Reply{std::stoi(line.substr(0, 3)), line};
        }
    }
}

asio::awaitable<Reply> send(LineClient& client, std::string_view line) {
    co_await client.writeLine(line);
    co_return co_await readReply(client);
}

std::string base64(std::string_view data) {
    std::string encoded(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

std::string authPlain(std::string_view login, std::string_view password) {
    std::string credentials;
    credentials += '\0';
    credentials += login;
    credentials += '\0';
    credentials += password;
    return "AUTH PLAIN " + base64(credentials);
}

// Connects, upgrades with STARTTLS and authenticates; returns the AUTH reply.
asio::awaitable<Reply> openSession(LineClient& client, const std::string& host, std::uint16_t port,
                                   std::string_view login, std::string_view password) {
    co_await client.connect(host, port);
    EXPECT_EQ((co_await readReply(client)).code, 220);
    EXPECT_EQ((co_await send(client, "EHLO client.varek.test")).code, 250);
    EXPECT_EQ((co_await send(client, "STARTTLS")).code, 220);
    co_await client.startTls();
    EXPECT_EQ((co_await send(client, "EHLO client.varek.test")).code, 250);
    co_return co_await send(client, authPlain(login, password));
}

asio::awaitable<void> sendMessage(LineClient& client, std::string_view from, std::string_view to,
                                  std::string_view data) {
    EXPECT_EQ((co_await send(client, "MAIL FROM:<" + std::string(from) + ">")).code, 250);
    EXPECT_EQ((co_await send(client, "RCPT TO:<" + std::string(to) + ">")).code, 250);
    EXPECT_EQ((co_await send(client, "DATA")).code, 354);
    co_await client.writeLine(std::string(data) + ".");
    const auto accepted = co_await readReply(client);
    EXPECT_EQ(accepted.code, 250) << accepted.lastLine;
    EXPECT_EQ((co_await send(client, "QUIT")).code, 221);
}

class SmtpSinkTests : public testing::Test {
protected:
    void SetUp() override { smtpSink().clear(); }
};

TEST_F(SmtpSinkTests, KeepsAMessageSentOverStartTlsWithAuthPlain) {
    const std::string data = "Subject: kept\r\n\r\nfirst line\r\n..leading dot\r\n";
    runTask([&]() -> asio::awaitable<void> {
        LineClient client(co_await asio::this_coro::executor, smtpSink().caCertPath());
        const auto auth = co_await openSession(client, smtpSink().host(), smtpSink().port(), smtpSink().login(),
                                               smtpSink().password());
        EXPECT_EQ(auth.code, 235) << auth.lastLine;
        co_await sendMessage(client, "from@varek.test", "to@varek.test", data);
    }());

    const auto messages = smtpSink().receivedMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].mailFrom, "from@varek.test");
    EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"to@varek.test"});
    EXPECT_EQ(messages[0].authLogin, smtpSink().login());
    EXPECT_TRUE(messages[0].tls);
    EXPECT_EQ(messages[0].data, "Subject: kept\r\n\r\nfirst line\r\n.leading dot\r\n");
}

TEST_F(SmtpSinkTests, RefusesWrongPasswordAndAuthBeforeTls) {
    runTask([]() -> asio::awaitable<void> {
        LineClient client(co_await asio::this_coro::executor, smtpSink().caCertPath());
        const auto auth =
            co_await openSession(client, smtpSink().host(), smtpSink().port(), smtpSink().login(), "wrong");
        EXPECT_EQ(auth.code, 535) << auth.lastLine;
    }());
    runTask([]() -> asio::awaitable<void> {
        LineClient client(co_await asio::this_coro::executor, smtpSink().caCertPath());
        co_await client.connect(smtpSink().host(), smtpSink().port());
        co_await readReply(client);
        co_await send(client, "EHLO client.varek.test");
        const auto auth = co_await send(client, authPlain(smtpSink().login(), smtpSink().password()));
        EXPECT_EQ(auth.code / 100, 5) << auth.lastLine;
    }());
    EXPECT_TRUE(smtpSink().receivedMessages().empty());
}

TEST_F(SmtpSinkTests, DovecotSubmissionRelaysToTheSink) {
    const auto& alice = dovecot().user("alice");
    runTask([&]() -> asio::awaitable<void> {
        LineClient client(co_await asio::this_coro::executor, dovecot().caCertPath());
        const auto auth =
            co_await openSession(client, dovecot().host(), dovecot().submissionPort(), alice.login, alice.password);
        EXPECT_EQ(auth.code, 235) << auth.lastLine;
        co_await sendMessage(client, alice.address, "someone@varek.test", "Subject: relayed\r\n\r\nhello\r\n");
    }());

    const auto messages = smtpSink().receivedMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].mailFrom, alice.address);
    EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"someone@varek.test"});
    EXPECT_NE(messages[0].data.find("Subject: relayed\r\n"), std::string::npos) << messages[0].data;
}

} // namespace
