// The SMTP session against the kit's scripted server, for what a real
// server will not do on demand: lower-case keywords, a refused PLAIN, a
// challenge to XOAUTH2, plain text only, silence, trickled replies, replies
// without a valid code, a missing 8BITMIME and cut connections.

#include "SmtpSessionSupport.h"
#include "support/SmtpScriptServer.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>

using namespace ostrel::smtp;
using varek::testkit::SmtpScriptServer;

namespace varek::integration {
namespace {

using Script = std::vector<std::string>;

// Greeting, EHLO, STARTTLS and the EHLO over TLS, with `capabilities` as the
// reply lines of both EHLOs.
Script upgraded(const std::string& starttls, const std::vector<std::string>& capabilities) {
    Script steps{"S:220 script ready", "C:EHLO", "S:250-script", "S:250 " + starttls, "C:STARTTLS",
                 "S:220 go ahead",     "TLS",    "C:EHLO",       "S:250-script"};
    for (std::size_t i = 0; i < capabilities.size(); ++i) {
        steps.push_back((i + 1 < capabilities.size() ? "S:250-" : "S:250 ") + capabilities[i]);
    }
    return steps;
}

Script operator+(Script first, const Script& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

SmtpSession sessionFor(const SmtpScriptServer& server) {
    return SmtpSession(server.host(), server.port(), server.caCertPath());
}

bool sent(const SmtpScriptServer& server, std::string_view prefix) {
    const auto lines = server.clientLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
}

TEST(SmtpSessionScript, LowerCaseKeywordsAndPlainFallingBackToLogin) {
    SmtpScriptServer script(
        {upgraded("starttls", {"auth plain login", "8bitmime"}) +
         Script{"C:AUTH PLAIN", "S:535 5.7.8 PLAIN refused", "C:AUTH LOGIN", "S:334 VXNlcm5hbWU6",
                "C:", "S:334 UGFzc3dvcmQ6", "C:", "S:235 ok", "C:MAIL", "S:250 ok", "C:QUIT", "S:221 bye"}});
    auto session = sessionFor(script);
    auto& server = *session.server;
    session.run(server.connect());
    EXPECT_TRUE(server.isTLSEnabled());
    session.run(server.authenticate("user@varek.test", "secret"));
    const auto lines = script.clientLines();
    const auto login = std::find(lines.begin(), lines.end(), "AUTH LOGIN");
    ASSERT_TRUE(login != lines.end() && lines.end() - login >= 3);
    EXPECT_EQ(login[1], "dXNlckB2YXJlay50ZXN0");
    EXPECT_EQ(login[2], "c2VjcmV0");

    // 8BITMIME in lower case still asks for BODY=8BITMIME.
    MailFromRecord mailFrom{makeMailFromCommand("user@varek.test", server.hasCapability("8BITMIME"))};
    EXPECT_TRUE(session.run(server.executeCommand(mailFrom)));
    EXPECT_TRUE(sent(script, "MAIL FROM:<user@varek.test> BODY=8BITMIME"));
    session.run(server.disconnect());
}

TEST(SmtpSessionScript, ChallengeToXOAuth2IsAnsweredAndReportedAsRefusal) {
    SmtpScriptServer script(
        {upgraded("STARTTLS", {"AUTH=XOAUTH2"}) +
         Script{"C:AUTH XOAUTH2", "S:334 eyJzdGF0dXMiOiI0MDEifQ==", "C:", "S:535 5.7.8 token rejected"}});
    auto session = sessionFor(script);
    auto& server = *session.server;
    session.run(server.connect());
    const auto started = std::chrono::steady_clock::now();
    auto error = session.failure(server.authenticateXOAUTH2("user@varek.test", "expired-token"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "no waiting for a time-out";
    EXPECT_EQ(error.kind(), SMTPError::Case::authenticationFailed);
    EXPECT_EQ(error.message(), "535 5.7.8 token rejected");
    EXPECT_TRUE(server.isConnected());
    // The empty answer line was sent.
    const auto lines = script.clientLines();
    const auto auth = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& line) { return line.starts_with("AUTH XOAUTH2 "); });
    ASSERT_TRUE(auth != lines.end() && auth + 1 != lines.end());
    EXPECT_EQ(auth[1], "");
}

TEST(SmtpSessionScript, ServerWithoutStartTlsIsRefused) {
    SmtpScriptServer script({{"S:220 plain", "C:EHLO", "S:250-plain", "S:250-AUTH PLAIN", "S:250 8BITMIME"}});
    auto session = sessionFor(script);
    auto& server = *session.server;
    auto error = session.failure(server.connect());
    EXPECT_EQ(error.kind(), SMTPError::Case::tlsFailed);
    EXPECT_EQ(error.message(), "Server does not support STARTTLS");
    EXPECT_FALSE(server.isConnected());
    EXPECT_TRUE(server.capabilities().empty());
    EXPECT_EQ(script.clientLines().size(), 1u) << "EHLO only: no credentials, no QUIT";
}

TEST(SmtpSessionScript, RefusedGreetings) {
    struct Row {
        std::string greeting;
        std::string message;
    };
    for (const auto& row : std::vector<Row>{
             {"554 go away", "SMTP error: 554 554 go away"},
             {"354 odd", "Server rejected connection: 354 odd"},
         }) {
        SmtpScriptServer script({{"S:" + row.greeting}});
        auto session = sessionFor(script);
        auto error = session.failure(session.server->connect());
        EXPECT_EQ(error.kind(), SMTPError::Case::connectionFailed);
        EXPECT_EQ(error.message(), row.message);
        EXPECT_FALSE(session.server->isConnected());
    }
}

TEST(SmtpSessionScript, BytesInjectedAfterTheStartTlsGoAheadAreRefused) {
    SmtpScriptServer script({{"S:220 script ready", "C:EHLO", "S:250-script", "S:250 STARTTLS", "C:STARTTLS",
                              "RAW:220 go ahead\r\n250 injected as if over TLS\r\n"}});
    auto session = sessionFor(script);
    auto error = session.failure(session.server->connect());
    EXPECT_EQ(error.kind(), SMTPError::Case::tlsFailed) << error.what();
    EXPECT_FALSE(session.server->isConnected());
}

TEST(SmtpSessionScript, PipelinedEnvelopeIsOneWriteAndARefusalSendsRset) {
    // The server answers nothing until all three lines are in: a client that
    // waited for the MAIL FROM reply would hang here.
    SmtpScriptServer script({upgraded("STARTTLS", {"PIPELINING"}) +
                             Script{"C:MAIL", "C:RCPT", "C:RCPT", "S:250 sender ok", "S:250 first ok",
                                    "S:550 5.1.1 no such user", "C:RSET", "S:250 reset", "C:MAIL", "C:RCPT", "S:250 ok",
                                    "S:250 ok", "C:DATA", "S:354 go", "DATA", "S:250 queued", "C:QUIT", "S:221 bye"}});
    auto session = sessionFor(script);
    auto& server = *session.server;
    session.run(server.connect());
    const std::string content = "Subject: x\r\n\r\n.dot\r\n";
    auto error = session.failure(server.sendRawEmail(content, "me@varek.test", {"one@varek.test", "two@varek.test"}));
    ASSERT_EQ(error.kind(), SMTPError::Case::recipientRejected);
    EXPECT_EQ(error.rejections(),
              (std::vector<SMTPRecipientRejection>{{"two@varek.test", 550, "550 5.1.1 no such user"}}));
    EXPECT_TRUE(server.isConnected());

    session.run(server.sendRawEmail(content, "me@varek.test", {"one@varek.test"}));
    EXPECT_TRUE(sent(script, "<data 21 bytes>")) << "\"..dot\" went dot-stuffed";
    session.run(server.disconnect());
}

TEST(SmtpSessionScript, RefusedSenderEndsTheEnvelopeWithoutRset) {
    // One by one, RCPT TO is never written; pipelined, its reply is still
    // read, so the next command gets its own reply.
    SmtpScriptServer script(
        {upgraded("STARTTLS", {"SIZE"}) + Script{"C:MAIL", "S:550 5.7.1 sender refused", "C:QUIT", "S:221 bye"},
         upgraded("STARTTLS", {"PIPELINING"}) +
             Script{"C:MAIL", "C:RCPT", "S:550 5.7.1 sender refused", "S:503 5.5.1 no sender", "C:QUIT", "S:221 bye"}});
    const std::string content = "Subject: x\r\n\r\nbody\r\n";
    for (int connection = 0; connection < 2; ++connection) {
        auto session = sessionFor(script);
        auto& server = *session.server;
        session.run(server.connect());
        auto error = session.failure(server.sendRawEmail(content, "me@varek.test", {"you@varek.test"}));
        ASSERT_EQ(error.kind(), SMTPError::Case::unexpectedResponse) << error.what();
        EXPECT_EQ(error.response().code, 550);
        EXPECT_TRUE(server.isConnected());
        session.run(server.disconnect());
    }
    const auto lines = script.clientLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& line) { return line.starts_with("RCPT"); }), 1)
        << "only the pipelined envelope wrote RCPT TO";
    EXPECT_FALSE(sent(script, "RSET"));
}

TEST(SmtpSessionScript, InvalidAddressesNeverReachTheServer) {
    SmtpScriptServer script({upgraded("STARTTLS", {"PIPELINING"})});
    auto session = sessionFor(script);
    auto& server = *session.server;
    session.run(server.connect());
    const std::string content = "Subject: x\r\n\r\nbody\r\n";
    for (const std::string bad : {"x@varek.test>\r\nRCPT TO:<y@varek.test", "<x@varek.test>", "x@varek.test\n"}) {
        auto asRecipient = session.failure(server.sendRawEmail(content, "me@varek.test", {bad}));
        EXPECT_EQ(asRecipient.kind(), SMTPError::Case::invalidEmailAddress) << asRecipient.what();
        auto asSender = session.failure(server.sendRawEmail(content, bad, {"you@varek.test"}));
        EXPECT_EQ(asSender.kind(), SMTPError::Case::invalidEmailAddress) << asSender.what();
    }
    EXPECT_FALSE(sent(script, "MAIL")) << "nothing of the envelope was written";
    EXPECT_TRUE(server.isConnected());
}

TEST(SmtpSessionScript, SilentServerTimesOutAndTheSessionIsClosed) {
    SmtpScriptServer script({upgraded("STARTTLS", {"8BITMIME"}) + Script{"C:MAIL", "S:250 ok", "C:RCPT"}});
    auto session = sessionFor(script);
    auto& server = *session.server;
    session.run(server.connect());
    const std::string content = "Subject: x\r\n\r\nbody\r\n";
    auto error = session.failure(server.sendRawEmail(content, "me@varek.test", {"you@varek.test"}));
    EXPECT_EQ(error.kind(), SMTPError::Case::timeout);
    EXPECT_STREQ(error.what(), "SMTP operation timed out");
    EXPECT_FALSE(server.isConnected()) << "a late reply must not meet a later command";
    EXPECT_EQ(session.failure(server.sendRawEmail(content, "me@varek.test", {"you@varek.test"})).message(),
              "Not connected to SMTP server. Call connect() first.");
}

// The envelope and DATA accepted, the message read, then `reply`.
Script submissionAnswered(const std::vector<std::string>& capabilities, const std::string& reply) {
    return upgraded("STARTTLS", capabilities) +
           Script{"C:MAIL", "S:250 ok", "C:RCPT", "S:250 ok", "C:DATA", "S:354 go", "DATA", reply};
}

TEST(SmtpSessionScript, ATricklingServerIsHeldToTheStepLimit) {
    // Each answer keeps coming, one byte every 50 ms, for about 3 s: never
    // idle long enough for a command's own time-out, but past the 1 s step
    // limit.
    const std::string slowly = "TRICKLE:50:";
    const std::string content = "Subject: x\r\n\r\nbody\r\n";
    {
        auto greetedSlowly = upgraded("STARTTLS", {"AUTH PLAIN"});
        greetedSlowly.front() = slowly + "220 a greeting that takes three seconds to arrive in full\r\n";
        SmtpScriptServer script({greetedSlowly});
        SmtpSession session(script.host(), script.port(), script.caCertPath(), std::nullopt, 1);
        EXPECT_EQ(session.failure(session.server->connect()).kind(), SMTPError::Case::timeout) << "greeting";
        EXPECT_FALSE(session.server->isConnected());
    }
    {
        SmtpScriptServer script({upgraded("STARTTLS", {"AUTH PLAIN"}) +
                                 Script{"C:AUTH PLAIN", slowly + "235 2.7.0 accepted, said over three seconds\r\n"}});
        SmtpSession session(script.host(), script.port(), script.caCertPath(), std::nullopt, 1);
        session.run(session.server->connect());
        EXPECT_EQ(session.failure(session.server->authenticate("user", "secret")).kind(), SMTPError::Case::timeout)
            << "sign-in";
        EXPECT_FALSE(session.server->isConnected());
    }
    {
        SmtpScriptServer script(
            {submissionAnswered({"8BITMIME"}, slowly + "250 2.0.0 queued, said over three seconds\r\n")});
        SmtpSession session(script.host(), script.port(), script.caCertPath(), std::nullopt, 1);
        session.run(session.server->connect());
        EXPECT_EQ(session.failure(session.server->sendRawEmail(content, "me@varek.test", {"you@varek.test"})).kind(),
                  SMTPError::Case::timeout)
            << "the final reply";
        EXPECT_FALSE(session.server->isConnected());
    }
}

TEST(SmtpSessionScript, WhatTheSessionWritesRestartsTheStepLimit) {
    // AUTH LOGIN: three replies of about 0.8 s each, 2.4 s in all, against a
    // 2 s step limit. Each answer the session writes starts the limit anew,
    // as every slice of a message upload does.
    const std::string slowly = "TRICKLE:50:";
    SmtpScriptServer script({upgraded("STARTTLS", {"AUTH LOGIN"}) +
                             Script{"C:AUTH LOGIN", slowly + "334 VXNlcm5hbWU6\r\n",
                                    "C:", slowly + "334 UGFzc3dvcmQ6\r\n", "C:", slowly + "235 2.7.0 ok\r\n"}});
    SmtpSession session(script.host(), script.port(), script.caCertPath(), std::nullopt, 2);
    session.run(session.server->connect());
    session.run(session.server->authenticate("user@varek.test", "secret"));
    EXPECT_TRUE(session.server->isConnected());
}

TEST(SmtpSessionScript, AFinalReplyWithoutAValidCodeFailsAtOnce) {
    const std::vector<std::string> replies{"S:600 queued", "S:199 queued", "S:099 queued", "S:2x0 queued"};
    std::vector<Script> connections;
    for (const auto& reply : replies)
        connections.push_back(submissionAnswered({"8BITMIME"}, reply));
    SmtpScriptServer script(connections);
    auto session = sessionFor(script);
    auto& server = *session.server;
    const std::string content = "Subject: x\r\n\r\nbody\r\n";
    for (const auto& reply : replies) {
        session.run(server.connect());
        // A time-out would show as SMTPError::Case::timeout.
        auto error = session.failure(server.sendRawEmail(content, "me@varek.test", {"you@varek.test"}));
        EXPECT_EQ(error.kind(), SMTPError::Case::invalidResponse) << reply << ": " << error.what();
        EXPECT_FALSE(server.isConnected()) << reply;
    }
}

TEST(SmtpSessionScript, EightBitContentNeedsEightBitMime) {
    const Script accepted{"C:MAIL", "S:250 ok", "C:RCPT", "S:250 ok", "C:DATA", "S:354 go", "DATA", "S:250 queued"};
    SmtpScriptServer script(
        {upgraded("STARTTLS", {"AUTH PLAIN"}) + accepted, upgraded("STARTTLS", {"8BITMIME"}) + accepted});
    const std::string eightBit = "Subject: Gr\xC3\xBC\xC3\x9F"
                                 "e\r\n\r\nK\xC3\xA4se\r\n";
    const std::string sevenBit = "Subject: x\r\n\r\nbody\r\n";
    auto session = sessionFor(script);
    auto& server = *session.server;
    session.run(server.connect());
    auto refused = session.failure(server.sendRawEmail(eightBit, "me@varek.test", {"you@varek.test"}));
    EXPECT_EQ(refused.kind(), SMTPError::Case::sendFailed);
    EXPECT_EQ(refused.message(), "The message contains 8-bit data and the server does not offer 8BITMIME");
    EXPECT_FALSE(sent(script, "MAIL")) << "nothing of the message was written";
    EXPECT_TRUE(server.isConnected());
    session.run(server.sendRawEmail(sevenBit, "me@varek.test", {"you@varek.test"}));
    session.run(server.abortConnection());

    session.run(server.connect());
    session.run(server.sendRawEmail(eightBit, "me@varek.test", {"you@varek.test"}));
    EXPECT_TRUE(sent(script, "MAIL FROM:<me@varek.test> BODY=8BITMIME"));
}

TEST(SmtpSessionScript, CutConnectionAndReconnect) {
    SmtpScriptServer script({upgraded("STARTTLS", {"8BITMIME"}) + Script{"C:MAIL", "CLOSE"},
                             upgraded("STARTTLS", {"8BITMIME"}) + Script{"C:QUIT", "S:221 bye"}});
    auto session = sessionFor(script);
    auto& server = *session.server;
    session.run(server.connect());
    const std::string content = "Subject: x\r\n\r\nbody\r\n";
    auto error = session.failure(server.sendRawEmail(content, "me@varek.test", {"you@varek.test"}));
    EXPECT_EQ(error.kind(), SMTPError::Case::connectionFailed);
    EXPECT_EQ(error.message(), "Connection closed");
    EXPECT_FALSE(server.isConnected());
    session.run(server.connect());
    EXPECT_TRUE(server.isConnected());
    session.run(server.disconnect());
}

TEST(SmtpSessionScript, ImplicitTlsAndOverlappingConnect) {
    SmtpScriptServer script({{"S:220 tls ready", "C:EHLO", "S:250-tls", "S:250 AUTH PLAIN", "C:QUIT", "S:221 bye"}},
                            true);
    auto session = SmtpSession(script.host(), script.port(), script.caCertPath(), true);
    auto& server = *session.server;
    std::optional<SMTPError> second;
    auto both = [](SMTPServer& server, std::optional<SMTPError>& second) -> boost::asio::awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        boost::asio::co_spawn(executor, server.connect(), boost::asio::detached);
        try {
            co_await server.connect();
        } catch (const SMTPError& error) {
            second = error;
        }
    };
    session.run(both(server, second));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message(), "A connection attempt is already in progress");
    // Let the first attempt finish.
    auto waitConnected = [](SMTPServer& server) -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        for (int i = 0; i < 500 && server.isConnecting(); ++i) {
            timer.expires_after(std::chrono::milliseconds(10));
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
    };
    session.run(waitConnected(server));
    ASSERT_TRUE(server.isConnected());
    EXPECT_TRUE(server.hasCapability("AUTH PLAIN"));
    EXPECT_FALSE(sent(script, "STARTTLS"));
    session.run(server.connect());
    EXPECT_EQ(script.clientLines().size(), 1u) << "connect on a live session sends nothing";
    session.run(server.disconnect());
}

TEST(SmtpSessionScript, ProtocolLogHoldsNoAddressCredentialOrText) {
    auto outbound = ostrel::log::labelledLogger("com.plenvia.Ostrel.SMTP_OUT");
    auto captured = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
    outbound->sinks().push_back(captured);
    const auto level = outbound->level();
    outbound->set_level(spdlog::level::trace);

    SmtpScriptServer script(
        {upgraded("STARTTLS", {"AUTH LOGIN", "PIPELINING"}) +
         Script{"C:AUTH LOGIN", "S:334 VXNlcm5hbWU6", "C:", "S:334 UGFzc3dvcmQ6", "C:", "S:235 ok", "C:MAIL", "C:RCPT",
                "S:250 ok", "S:250 ok", "C:DATA", "S:354 go", "DATA", "S:250 queued", "C:QUIT", "S:221 bye"}});
    {
        auto session = sessionFor(script);
        auto& server = *session.server;
        session.run(server.connect());
        session.run(server.authenticate("user@varek.test", "pa55word"));
        const std::string content = "Subject: secret plans\r\n\r\nthe body text\r\n";
        session.run(server.sendRawEmail(content, "user@varek.test", {"you@varek.test"}));
        session.run(server.disconnect());
    }
    outbound->set_level(level);
    outbound->sinks().pop_back();

    const auto lines = captured->last_formatted();
    std::string all;
    for (const auto& line : lines)
        all += line;
    for (const std::string secret :
         {"varek.test", "pa55word", "dXNlckB2YXJlay50ZXN0", "cGE1NXdvcmQ=", "secret plans", "body text"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
    }
    EXPECT_NE(all.find("EHLO [argument redacted]"), std::string::npos) << all;
    EXPECT_NE(all.find("MAIL FROM [address redacted]; RCPT TO [address redacted]"), std::string::npos) << all;
    EXPECT_NE(all.find("SMTP command: QUIT"), std::string::npos) << all;
}

} // namespace
} // namespace varek::integration
