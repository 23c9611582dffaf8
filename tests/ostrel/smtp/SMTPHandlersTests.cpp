#include "ostrel/mime/Base64.h"
#include "ostrel/smtp/SMTPServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace ostrel::smtp {
namespace {

template <class Handler>
std::string failureOf(const Handler& handler) {
    try {
        handler.result();
    } catch (const SMTPError& error) {
        return error.what();
    }
    return "<succeeded>";
}

TEST(SMTPHandlers, ReplyRules) {
    MailFromHandler mailFrom;
    EXPECT_TRUE(mailFrom.receive({354, "354 go"}));
    EXPECT_EQ(failureOf(mailFrom), "SMTP unexpected response: 354 354 go");

    RcptToHandler refused;
    EXPECT_TRUE(refused.receive({550, "550 no such user"}));
    EXPECT_EQ(refused.result(), (SMTPRecipientResponse{false, 550, "550 no such user"}));
    RcptToHandler forwarded;
    forwarded.receive({251, "251 will forward"});
    EXPECT_TRUE(forwarded.result().accepted);

    DataHandler data;
    data.receive({250, "250 ok"});
    EXPECT_EQ(failureOf(data), "SMTP unexpected response: 250 250 ok");

    StartTLSHandler startTls;
    EXPECT_FALSE(startTls.receive({250, "250 what"}));
    EXPECT_FALSE(startTls.isCompleted());
    EXPECT_TRUE(startTls.receive({454, "454 no TLS"}));
    EXPECT_EQ(failureOf(startTls), "SMTP TLS failed: STARTTLS failed: 454 no TLS");

    QuitHandler quitOk, quitRefused;
    quitOk.receive({221, "221 bye"});
    quitRefused.receive({500, "500 what"});
    EXPECT_TRUE(quitOk.result());
    EXPECT_FALSE(quitRefused.result());

    SMTPGreetingHandler greeting;
    greeting.receive({554, "554 go away"});
    EXPECT_EQ(failureOf(greeting), "SMTP connection failed: SMTP error: 554 554 go away");

    // The first completion wins.
    EHLOHandler ehlo;
    ehlo.receive({250, "250 hi"});
    ehlo.fail(std::make_exception_ptr(SMTPError::timeout()));
    EXPECT_EQ(ehlo.result(), "250 hi");
}

TEST(SMTPHandlers, LoginExchange) {
    LoginAuthHandler login;
    login.stateMachine = AuthHandlerStateMachine(AuthMethod::login, "j\xC3\xBCrgen", "secret");
    EXPECT_FALSE(login.receive({250, "250 odd"})) << "a 2xx before the answers does not end it";
    EXPECT_TRUE(login.answers.empty());
    EXPECT_FALSE(login.receive({334, "334 VXNlcm5hbWU6"}));
    EXPECT_FALSE(login.receive({334, "334 UGFzc3dvcmQ6"}));
    ASSERT_EQ(login.answers.size(), 2u);
    EXPECT_EQ(login.answers[0], mime::base64Encoded("j\xC3\xBCrgen"));
    EXPECT_EQ(login.answers[1], "c2VjcmV0");
    EXPECT_TRUE(login.receive({235, "235 ok"}));
    EXPECT_TRUE(login.result().success);

    struct Row {
        std::vector<SMTPResponse> replies;
        std::size_t answers;
    };
    for (const auto& row : std::vector<Row>{
             {{{504, "504 no LOGIN"}}, 0},
             {{{334, "334 a"}, {334, "334 b"}, {535, "535 bad"}}, 2},
             {{{334, "334 a"}, {334, "334 b"}, {334, "334 c"}}, 2},
         }) {
        LoginAuthHandler handler;
        handler.stateMachine = AuthHandlerStateMachine(AuthMethod::login, "u", "p");
        for (const auto& reply : row.replies)
            handler.receive(reply);
        ASSERT_TRUE(handler.isCompleted());
        EXPECT_FALSE(handler.result().success);
        EXPECT_EQ(*handler.result().errorMessage, row.replies.back().message);
        EXPECT_EQ(handler.answers.size(), row.answers);
    }
}

TEST(SMTPHandlers, PlainAndXOAuth2) {
    PlainAuthHandler plain;
    EXPECT_FALSE(plain.receive({334, "334 "}));
    EXPECT_TRUE(plain.receive({535, "535 bad"}));
    EXPECT_EQ(plain.result().errorMessage, "535 bad");

    // A challenge to XOAUTH2 is the refusal: answered with an empty line,
    // and the server's final reply reports it.
    AuthHandler xoauth;
    EXPECT_FALSE(xoauth.receive({334, "334 eyJzdGF0dXMiOiI0MDEifQ=="}));
    EXPECT_EQ(xoauth.answers, std::vector<std::string>{""});
    EXPECT_TRUE(xoauth.receive({535, "535 5.7.8 token expired"}));
    EXPECT_FALSE(xoauth.result().success);
    EXPECT_EQ(xoauth.result().method, AuthMethod::xoauth2);
    EXPECT_EQ(xoauth.result().errorMessage, "535 5.7.8 token expired");

    EXPECT_EQ(authMethod("LOGIN"), AuthMethod::login);
    EXPECT_FALSE(authMethod("login"));
}

TEST(SMTPCapabilities, Parsing) {
    using List = std::vector<std::string>;
    struct Row {
        std::string reply;
        List entries;
    };
    for (const auto& row : std::vector<Row>{
             {"250 mail.example.org", {}},
             {"250-mail\n250-PIPELINING\n250-AUTH PLAIN LOGIN XOAUTH2\n250-STARTTLS\n250 8BITMIME",
              {"PIPELINING", "AUTH", "AUTH PLAIN", "AUTH LOGIN", "AUTH XOAUTH2", "STARTTLS", "8BITMIME"}},
             {"250-mail\n250-AUTH=PLAIN LOGIN", {"AUTH=PLAIN LOGIN"}},
             {"250-mail\n250-AUTH", {"AUTH"}},
             {"250-mail\n250-AUTH  PLAIN", {"AUTH", "AUTH PLAIN"}},
             {"250-mail\n250-\n251-SIZE 10\n250 SIZE 10", {"SIZE 10"}},
             {"250-mail\r\n250-PIPELINING\r\n250 SIZE\r", {"PIPELINING", "SIZE"}},
             {"250-mail\n250-starttls\n250 auth plain login", {"starttls", "AUTH", "AUTH plain", "AUTH login"}},
         }) {
        EXPECT_EQ(SMTPServer::parseCapabilities(row.reply), row.entries) << row.reply;
    }
}

TEST(SMTPServerState, ConstructionAndTimeouts) {
    boost::asio::io_context io;
    SMTPServer submission(io.get_executor(), {"mail.example.org", 587, std::nullopt, std::nullopt});
    EXPECT_FALSE(submission.useImplicitTLS());
    SMTPServer implicit(io.get_executor(), {"mail.example.org", 465, std::nullopt, std::nullopt});
    EXPECT_TRUE(implicit.useImplicitTLS());
    SMTPServer plainOn465(io.get_executor(), {"mail.example.org", 465, false, std::nullopt});
    EXPECT_FALSE(plainOn465.useImplicitTLS());

    EXPECT_FALSE(submission.isConnected());
    EXPECT_TRUE(submission.capabilities().empty());
    EXPECT_EQ(submission.effectiveTimeoutSeconds(30), 30);
    submission.setMinimumCommandTimeout(-5);
    EXPECT_EQ(submission.minimumCommandTimeoutSeconds(), 0);
    EXPECT_EQ(submission.effectiveTimeoutSeconds(0), 0);
    submission.setMinimumCommandTimeout(60);
    EXPECT_EQ(submission.effectiveTimeoutSeconds(10), 60);
    EXPECT_FALSE(submission.supportsAuthMethod("XOAUTH2"));
}

// Runs `work` to its end on `io`; the failure's message, or "" on success.
template <class T>
std::string outcome(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
    std::string message = "<running>";
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr error, auto&&...) {
        message.clear();
        try {
            if (error) std::rethrow_exception(error);
        } catch (const SMTPError& failure) {
            message = failure.message();
        }
    });
    io.restart();
    io.run();
    return message;
}

TEST(SMTPServerState, OperationsWithoutAConnection) {
    boost::asio::io_context io;
    SMTPServer server(io.get_executor(), {"mail.example.org", 587, std::nullopt, std::nullopt});
    const PlainAuthCommand emptyUser{"", "secret"};
    EXPECT_EQ(outcome(io, server.executeCommand(emptyUser)), "Not connected to SMTP server")
        << "the connection is checked before the record";
    EXPECT_EQ(outcome(io, server.authenticate("user", "secret")), "Authentication failed with all available methods");
    EXPECT_EQ(outcome(io, server.authenticateXOAUTH2("user@example.org", "token")), "XOAUTH2 not advertised by server");
    EXPECT_EQ(outcome(io, server.sendRawEmail("x", "a@example.org", {"b@example.org"})),
              "Not connected to SMTP server. Call connect() first.");
    EXPECT_EQ(outcome(io, server.disconnect()), "");
    EXPECT_EQ(outcome(io, server.abortConnection()), "");
    EXPECT_EQ(outcome(io, server.reset()), "");
    EXPECT_FALSE(server.isConnected());
}

} // namespace
} // namespace ostrel::smtp
