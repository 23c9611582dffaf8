#include "LineClient.h"
#include "LoopbackServers.h"

#include <gtest/gtest.h>

using varek::integration::dovecot;
using varek::integration::LineClient;
using varek::integration::runTask;
using varek::integration::smtpSink;

namespace {

asio::awaitable<std::string> command(LineClient& client, std::string_view tag, std::string_view text) {
    co_await client.writeLine(std::string(tag) + " " + std::string(text));
    co_return co_await client.readUntil(std::string(tag) + " ");
}

asio::awaitable<void> loginAndLogout(LineClient& client, const varek::testkit::MailUser& user) {
    EXPECT_TRUE((co_await command(client, "b", "LOGIN " + user.login + " " + user.password)).starts_with("b OK"));
    EXPECT_TRUE((co_await command(client, "z", "LOGOUT")).starts_with("z OK"));
}

TEST(ImapLoginTests, StartTlsUpgradesAndLogsIn) {
    runTask([]() -> asio::awaitable<void> {
        LineClient client(co_await asio::this_coro::executor, dovecot().caCertPath());
        co_await client.connect(dovecot().host(), dovecot().imapPort());
        const auto greeting = co_await client.readLine();
        EXPECT_TRUE(greeting.starts_with("* OK")) << greeting;
        EXPECT_NE(greeting.find("STARTTLS"), std::string::npos) << greeting;
        EXPECT_NE(greeting.find("LOGINDISABLED"), std::string::npos) << greeting;
        EXPECT_TRUE((co_await command(client, "a", "STARTTLS")).starts_with("a OK"));
        co_await client.startTls();
        co_await loginAndLogout(client, dovecot().user("alice"));
    }());
}

TEST(ImapLoginTests, ImplicitTlsLogsIn) {
    runTask([]() -> asio::awaitable<void> {
        LineClient client(co_await asio::this_coro::executor, dovecot().caCertPath());
        co_await client.connectTls(dovecot().host(), dovecot().imapsPort());
        EXPECT_TRUE((co_await client.readLine()).starts_with("* OK"));
        co_await loginAndLogout(client, dovecot().user("bob"));
    }());
}

TEST(ImapLoginTests, PlainTextLoginIsRefused) {
    runTask([]() -> asio::awaitable<void> {
        LineClient client(co_await asio::this_coro::executor, dovecot().caCertPath());
        co_await client.connect(dovecot().host(), dovecot().imapPort());
        co_await client.readLine();
        const auto& alice = dovecot().user("alice");
        const auto reply = co_await command(client, "a", "LOGIN " + alice.login + " " + alice.password);
        EXPECT_TRUE(reply.starts_with("a NO")) << reply;
    }());
}

TEST(ImapLoginTests, CertificateFromAnotherCaIsRejected) {
    // The sink's CA is a different throw-away CA: the handshake must fail,
    // which shows that verification is really on.
    EXPECT_THROW(runTask([]() -> asio::awaitable<void> {
                     LineClient client(co_await asio::this_coro::executor, smtpSink().caCertPath());
                     co_await client.connectTls(dovecot().host(), dovecot().imapsPort());
                 }()),
                 boost::system::system_error);
}

TEST(ImapLoginTests, AppendedMessagesAreInTheMailbox) {
    dovecot().append("bob", "Seeded", "From: a@varek.test\r\nSubject: first\r\n\r\none\r\n");
    dovecot().append("bob", "Seeded", "From: a@varek.test\r\nSubject: second\r\n\r\ntwo\r\n");
    runTask([]() -> asio::awaitable<void> {
        LineClient client(co_await asio::this_coro::executor, dovecot().caCertPath());
        co_await client.connectTls(dovecot().host(), dovecot().imapsPort());
        co_await client.readLine();
        const auto& bob = dovecot().user("bob");
        co_await command(client, "a", "LOGIN " + bob.login + " " + bob.password);
        co_await client.writeLine("b SELECT Seeded");
        EXPECT_EQ(co_await client.readUntil("* 2 EXISTS"), "* 2 EXISTS");
        EXPECT_TRUE((co_await client.readUntil("b ")).starts_with("b OK"));
        co_await client.writeLine("c FETCH 2 BODY.PEEK[HEADER.FIELDS (SUBJECT)]");
        EXPECT_EQ(co_await client.readUntil("Subject:"), "Subject: second");
        EXPECT_TRUE((co_await client.readUntil("c ")).starts_with("c OK"));
    }());
}

} // namespace
