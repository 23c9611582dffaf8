// The IMAP session against the kit's scripted server, for what a real server
// will not do on demand: BYE in the middle of a command, no greeting, an
// unsolicited FETCH among a command's answers, a literal over the limit, an
// answer that comes too late or trickles in, a connection cut at every step,
// a missing capability and a server without LITERAL+.
#include "ostrel/imap/codec/ResponseParseError.h"
#include "ostrel/imap/session/IMAPConnection.h"

#include "ImapSessionSupport.h"
#include "support/ImapScriptServer.h"

#include <boost/asio/redirect_error.hpp>

#include <algorithm>

using namespace ostrel::imap;
using varek::integration::drive;
using varek::integration::failureOf;
using varek::integration::fileText;
using varek::testkit::ImapScriptServer;
namespace asio = boost::asio;

namespace {

using Script = std::vector<std::string>;

const std::string capabilities = "IMAP4rev1 IDLE LITERAL+ UIDPLUS ID";
const std::string greeting = "S:* OK [CAPABILITY " + capabilities + "] scripted";

Script loggedInWith(const std::string& offered) {
    return {"S:* OK [CAPABILITY " + offered + "] scripted", "C:LOGIN",
            "S:{tag} OK [CAPABILITY " + offered + "] welcome"};
}
const Script loggedIn = loggedInWith(capabilities);

Script then(Script script, const Script& more) {
    script.insert(script.end(), more.begin(), more.end());
    return script;
}

// One summary as the session asks for it, with the fields it reads.
const std::string summaryOfUID5 = "S:* 1 FETCH (UID 5 FLAGS (\\Seen) INTERNALDATE \"17-Dec-2026 00:00:00 +0000\" "
                                  "ENVELOPE (NIL \"hi\" NIL NIL NIL NIL NIL NIL NIL NIL) "
                                  "BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 2 1))";

class ImapSessionScripted : public testing::Test {
protected:
    std::unique_ptr<IMAPServer> session(const ImapScriptServer& server, std::int64_t literalLimit = 0,
                                        bool implicitTls = true) {
        IMAPServer::Configuration settings;
        settings.host = server.host();
        settings.port = server.port();
        settings.useImplicitTLS = implicitTls;
        settings.pinnedCertificates =
            std::vector<ostrel::net::PinnedCertificate>{{fileText(server.caCertPath()), true}};
        if (literalLimit > 0) settings.responseLiteralSizeLimit = literalLimit;
        settings.greetingTimeoutSeconds = greetingTimeout;
        settings.stepTimeLimitSeconds = stepTimeLimit;
        return std::make_unique<IMAPServer>(io.get_executor(), settings);
    }

    template <class T>
    T run(IMAPServer& server, asio::awaitable<T> work) {
        return drive(io, server.executor(), std::move(work));
    }

    static asio::awaitable<void> open(IMAPServer& server) {
        co_await server.connect();
        co_await server.login("user", "secret");
    }

    static int linesStartingWith(const ImapScriptServer& server, const std::string& verb) {
        auto lines = server.clientLines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            auto space = line.find(' ');
            return space != std::string::npos && line.compare(space + 1, verb.size(), verb) == 0;
        }));
    }

    asio::io_context io;
    std::int64_t greetingTimeout = 0;
    std::int64_t stepTimeLimit = 0;
};

TEST_F(ImapSessionScripted, ByeInTheMiddleOfACommandClosesButKeepsTheLogin) {
    ImapScriptServer server({then(loggedIn, {"C:NOOP", "S:* BYE going away", "CLOSE"}), loggedIn});
    auto imap = session(server);
    run(*imap, open(*imap));
    auto ended = failureOf<IMAPError>(io, imap->executor(), imap->noop());
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->kind(), IMAPError::Case::connectionFailed);
    EXPECT_EQ(imap->channel(), nullptr) << "the session let the connection go";
    ASSERT_TRUE(imap->authenticationState().has_value());
    // The next command reconnects, logs in again and reports the reset
    // without sending itself.
    auto reset = failureOf<IMAPError>(io, imap->executor(), imap->noop());
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->kind(), IMAPError::Case::sessionReset);
    EXPECT_EQ(linesStartingWith(server, "LOGIN"), 2);
    EXPECT_EQ(linesStartingWith(server, "NOOP"), 1);
    EXPECT_EQ(imap->connectionGeneration(), 2u);
}

TEST_F(ImapSessionScripted, ARememberedLoginThatTheServerRefusesIsDroppedNotRepeated) {
    ImapScriptServer server({then(loggedIn, {"C:NOOP", "S:* BYE going away", "CLOSE"}),
                             {greeting, "C:LOGIN", "S:{tag} NO [AUTHENTICATIONFAILED] password changed"},
                             {greeting}});
    auto imap = session(server);
    run(*imap, open(*imap));
    EXPECT_THROW(run(*imap, imap->noop()), IMAPError);
    auto refused = failureOf<IMAPError>(io, imap->executor(), imap->noop());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), IMAPError::Case::loginFailed);
    EXPECT_FALSE(imap->authenticationState().has_value());
    // The next reconnect does not try the refused password again.
    auto reset = failureOf<IMAPError>(io, imap->executor(), imap->noop());
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->kind(), IMAPError::Case::sessionReset);
    EXPECT_EQ(linesStartingWith(server, "LOGIN"), 2);
}

TEST_F(ImapSessionScripted, AnAnswerThatKeepsComingIsNotCutOffAtTheTimeOut) {
    // Over 6 s of steady progress against the NOOP's 5 s: the server sends
    // each next line only once the session has heard nothing for 2 s, so the
    // answer outlasts the time-out only if it counts from the last bytes
    // received, not from the start.
    ImapScriptServer server({then(loggedIn, {"C:NOOP", "S:* 1 EXISTS", "WAIT:second", "S:* 2 EXISTS", "WAIT:third",
                                             "S:* 3 EXISTS", "WAIT:last", "S:{tag} OK done"})});
    auto imap = session(server);
    run(*imap, open(*imap));
    std::exception_ptr failure;
    std::size_t eventCount = 0;
    bool finished = false;
    asio::co_spawn(imap->executor(), imap->noop(), [&](std::exception_ptr error, auto events) {
        failure = error;
        eventCount = events.size();
        finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    io.restart();
    for (const std::string step : {"second", "third", "last"}) {
        bool sent = false;
        while (!sent && !finished && std::chrono::steady_clock::now() < deadline) {
            io.run_one_for(std::chrono::milliseconds(10));
            const auto channel = imap->channel();
            sent = channel && std::chrono::steady_clock::now() - channel->lastProgress() >= std::chrono::seconds(2) &&
                   server.trySignal(step);
        }
        ASSERT_TRUE(sent) << "the session gave up before the server's line " << step;
    }
    while (!finished && std::chrono::steady_clock::now() < deadline)
        io.run_one_until(deadline);
    ASSERT_TRUE(finished);
    ASSERT_FALSE(failure);
    EXPECT_EQ(eventCount, 3u);
    EXPECT_TRUE(imap->isConnected());
}

TEST_F(ImapSessionScripted, AServerThatClosesBeforeItsGreetingLeavesNoConnection) {
    ImapScriptServer server({{"CLOSE"}});
    auto imap = session(server);
    EXPECT_THROW(run(*imap, imap->connect()), IMAPError);
    EXPECT_FALSE(imap->isConnected());
    EXPECT_EQ(imap->channel(), nullptr);
    EXPECT_EQ(imap->connectionGeneration(), 0u);
}

TEST_F(ImapSessionScripted, AServerThatNeverGreetsTimesOutAndTheNextConnectStartsAfresh) {
    ImapScriptServer server({Script{}, {greeting}});
    greetingTimeout = 1;
    auto imap = session(server);
    EXPECT_EQ(imap->greetingTimeoutSeconds(), 1);
    auto silent = failureOf<IMAPError>(io, imap->executor(), imap->connect());
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->kind(), IMAPError::Case::timeout);
    EXPECT_EQ(imap->channel(), nullptr);
    EXPECT_EQ(imap->connectionGeneration(), 0u);
    run(*imap, imap->connect());
    EXPECT_TRUE(imap->isConnected());
    EXPECT_EQ(imap->connectionGeneration(), 1u);
}

// Two connects at once on the session's strand; answers the failures.
asio::awaitable<std::vector<std::string>> connectTwiceAtOnce(IMAPServer& server) {
    std::vector<std::string> failures;
    bool otherEnded = false;
    asio::steady_timer otherDone(server.executor(), asio::steady_timer::time_point::max());
    asio::co_spawn(server.executor(), server.connect(), [&](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            failures.emplace_back(failure.what());
        }
        otherEnded = true;
        otherDone.cancel();
    });
    try {
        co_await server.connect();
    } catch (const std::exception& failure) {
        failures.emplace_back(failure.what());
    }
    boost::system::error_code ignored;
    if (!otherEnded) co_await otherDone.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_return failures;
}

TEST_F(ImapSessionScripted, ASecondConnectWhileTheFirstRunsIsRefusedAndOpensNothing) {
    ImapScriptServer server({{"S:* OK scripted", "C:CAPABILITY", "S:* CAPABILITY " + capabilities, "S:{tag} OK"}});
    auto imap = session(server);
    auto failures = run(*imap, connectTwiceAtOnce(*imap));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("A connection attempt is already in progress"), std::string::npos) << failures[0];
    EXPECT_TRUE(imap->isConnected());
    EXPECT_EQ(imap->connectionGeneration(), 1u);
    EXPECT_EQ(linesStartingWith(server, "CAPABILITY"), 1);
}

TEST_F(ImapSessionScripted, UnselectIsSentOnlyToAServerThatOffersIt) {
    ImapScriptServer without({loggedIn});
    ImapScriptServer with({then(loggedInWith(capabilities + " UNSELECT"), {"C:UNSELECT", "S:{tag} OK done"})});

    auto refusing = session(without);
    run(*refusing, open(*refusing));
    auto unsupported = failureOf<IMAPError>(io, refusing->executor(), refusing->unselectMailbox());
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(unsupported->kind(), IMAPError::Case::commandNotSupported);
    EXPECT_EQ(linesStartingWith(without, "UNSELECT"), 0);
    EXPECT_TRUE(refusing->isConnected());

    auto offering = session(with);
    run(*offering, open(*offering));
    EXPECT_NO_THROW(run(*offering, offering->unselectMailbox()));
    EXPECT_EQ(linesStartingWith(with, "UNSELECT"), 1);
}

TEST_F(ImapSessionScripted, LogoutAfterTheConnectionWentNeitherReconnectsNorKeepsTheLogin) {
    ImapScriptServer server({then(loggedIn, {"C:NOOP", "S:* BYE going away", "CLOSE"}), loggedIn});
    auto imap = session(server);
    run(*imap, open(*imap));
    EXPECT_THROW(run(*imap, imap->noop()), IMAPError);
    ASSERT_TRUE(imap->authenticationState().has_value());
    auto failed = failureOf<IMAPError>(io, imap->executor(), imap->logout());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), IMAPError::Case::connectionFailed);
    EXPECT_NE(std::string(failed->what()).find("Channel not initialized"), std::string::npos) << failed->what();
    EXPECT_FALSE(imap->authenticationState().has_value());
    EXPECT_EQ(imap->channel(), nullptr);
    EXPECT_EQ(imap->connectionGeneration(), 1u);
    EXPECT_EQ(linesStartingWith(server, "LOGIN"), 1);
    EXPECT_EQ(linesStartingWith(server, "LOGOUT"), 0);
}

asio::awaitable<AppendResult> appendHello(IMAPServer& server) {
    co_return co_await server.append("hello", MailboxName::fromText("Drafts"), {}, std::nullopt);
}

TEST_F(ImapSessionScripted, AFailedAppendGivesTheConnectionUpButKeepsTheLogin) {
    // The message goes with the command line (LITERAL+); the refusal comes
    // after it.
    ImapScriptServer server({then(loggedIn, {"C:APPEND", "ANY", "S:{tag} NO [TRYCREATE] no such mailbox"})});
    auto imap = session(server);
    run(*imap, open(*imap));
    auto refused = failureOf<IMAPError>(io, imap->executor(), appendHello(*imap));
    ASSERT_TRUE(refused);
    EXPECT_NE(std::string(refused->what()).find("no such mailbox"), std::string::npos) << refused->what();
    EXPECT_EQ(imap->channel(), nullptr);
    EXPECT_TRUE(imap->authenticationState().has_value());
    auto lines = server.clientLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines[1].ends_with("APPEND Drafts () {5+}")) << lines[1];
    EXPECT_EQ(lines[2], "hello");
}

TEST_F(ImapSessionScripted, WithoutLiteralPlusTheMessageWaitsForTheServersGoAhead) {
    const auto offered = "IMAP4rev1 IDLE UIDPLUS";
    ImapScriptServer accepting(
        {then(loggedInWith(offered), {"C:APPEND", "S:+ go ahead", "ANY", "S:{tag} OK [APPENDUID 7 12] done"})});
    ImapScriptServer refusing({then(loggedInWith(offered), {"C:APPEND", "S:{tag} NO [OVERQUOTA] full"})});

    auto imap = session(accepting);
    run(*imap, open(*imap));
    auto appended = run(*imap, appendHello(*imap));
    EXPECT_EQ(appended.uidValidity, 7u);
    EXPECT_EQ(appended.uids, std::vector<UID>{UID{12}});
    auto lines = accepting.clientLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines[1].ends_with("APPEND Drafts () {5}")) << lines[1];
    EXPECT_EQ(lines[2], "hello");
    EXPECT_TRUE(imap->isConnected());

    // A refusal instead of the go-ahead: the message is never sent, where
    // the server would read it as a command.
    auto refused = session(refusing);
    run(*refused, open(*refused));
    auto full = failureOf<IMAPError>(io, refused->executor(), appendHello(*refused));
    ASSERT_TRUE(full);
    EXPECT_NE(std::string(full->what()).find("full"), std::string::npos) << full->what();
    EXPECT_EQ(refused->channel(), nullptr);
    auto sent = refusing.clientLines();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "hello"), 0);
}

asio::awaitable<std::optional<MessageInfo>> summaryOf(IMAPServer& server, UID uid) {
    co_return co_await server.fetchMessageInfo(uid);
}

TEST_F(ImapSessionScripted, AnUnsolicitedFetchAmongTheAnswersIsNotTakenForTheSummary) {
    ImapScriptServer server({then(loggedIn, {"C:UID FETCH", "S:* 3 FETCH (FLAGS (\\Flagged))", summaryOfUID5,
                                             "S:* 4 FETCH (UID 9 FLAGS ())", "S:{tag} OK done"})});
    auto imap = session(server);
    run(*imap, open(*imap));
    auto info = run(*imap, summaryOf(*imap, UID{5}));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->uid, UID{5});
    EXPECT_EQ(info->subject, "hi");
    EXPECT_TRUE(imap->isConnected());
}

asio::awaitable<std::string> rawOf(IMAPServer& server, UID uid) { co_return co_await server.fetchRawMessage(uid); }

TEST_F(ImapSessionScripted, ALiteralOverTheLimitFailsTheCommandAndDropsTheConnection) {
    ImapScriptServer server({then(loggedIn, {"C:UID FETCH", "S:* 1 FETCH (UID 5 BODY[] {5000}"})});
    auto imap = session(server, 1000);
    run(*imap, open(*imap));
    auto refused = failureOf<ResponseParseError>(io, imap->executor(), rawOf(*imap, UID{5}));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->kind() == ResponseParseError::Kind::bodyTooLarge ||
                refused->kind() == ResponseParseError::Kind::literalTooLarge);
    EXPECT_EQ(refused->limit(), 1000u);
    EXPECT_FALSE(imap->isConnected()) << "a stream that cannot be parsed on is given up";
}

TEST_F(ImapSessionScripted, AnAnswerThatComesTooLateFailsTheCommandAndNeverReachesTheNext) {
    // The NOOP's answer comes only once the session has given the connection
    // up after its 5 s, so the next command cannot take it for its own.
    ImapScriptServer server({then(loggedIn, {"C:NOOP", "HOLD", "S:{tag} OK late"}), loggedIn});
    auto imap = session(server);
    run(*imap, open(*imap));
    auto late = failureOf<IMAPError>(io, imap->executor(), imap->noop());
    ASSERT_TRUE(late);
    EXPECT_EQ(late->kind(), IMAPError::Case::timeout);
    EXPECT_FALSE(imap->isConnected());
    ASSERT_TRUE(imap->authenticationState().has_value());
    auto reset = failureOf<IMAPError>(io, imap->executor(), imap->noop());
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->kind(), IMAPError::Case::sessionReset);
}

TEST_F(ImapSessionScripted, ATricklingServerIsHeldToTheStepLimit) {
    // Each answer keeps coming, one byte every 50 ms, for about 3 s: never
    // idle long enough for the step's own time-out, but past the 1 s step
    // limit.
    const std::string slowly = "TRICKLE:50:";
    stepTimeLimit = 1;
    {
        ImapScriptServer server({{slowly + "* OK [CAPABILITY " + capabilities + "] slowly greeting\r\n"}});
        auto imap = session(server);
        EXPECT_EQ(imap->stepTimeLimitSeconds(), 1);
        auto greeting = failureOf<IMAPError>(io, imap->executor(), imap->connect());
        ASSERT_TRUE(greeting);
        EXPECT_EQ(greeting->kind(), IMAPError::Case::timeout) << greeting->what();
        EXPECT_FALSE(imap->isConnected());
    }
    {
        ImapScriptServer server(
            {{greeting, "C:LOGIN", slowly + "{tag} OK [CAPABILITY " + capabilities + "] in time\r\n"}});
        auto imap = session(server);
        run(*imap, imap->connect());
        auto login = failureOf<IMAPError>(io, imap->executor(), imap->login("user", "secret"));
        ASSERT_TRUE(login);
        EXPECT_EQ(login->kind(), IMAPError::Case::timeout) << login->what();
        EXPECT_FALSE(imap->isConnected());
    }
    {
        ImapScriptServer server(
            {then(loggedIn, {"C:NOOP", slowly + "* 1 EXISTS\r\n* 2 EXISTS\r\n{tag} OK done at last\r\n"})});
        auto imap = session(server);
        run(*imap, open(*imap));
        auto answer = failureOf<IMAPError>(io, imap->executor(), imap->noop());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->kind(), IMAPError::Case::timeout) << answer->what();
        EXPECT_FALSE(imap->isConnected());
    }
}

// The operations of a short session, in order; answers which one failed
// (0 for none) and how.
asio::awaitable<std::pair<int, std::string>> shortSession(IMAPServer& server) {
    int step = 0;
    try {
        ++step;
        co_await server.connect();
        ++step;
        co_await server.login("user", "secret");
        ++step;
        co_await server.selectMailbox(MailboxName::fromText("INBOX"));
        ++step;
        co_await server.fetchMessageInfo(UID{5});
        ++step;
        co_await server.noop();
    } catch (const IMAPError& error) {
        co_return std::make_pair(step, std::string(error.what()));
    }
    co_return std::make_pair(0, std::string());
}

TEST_F(ImapSessionScripted, AConnectionCutAtEveryStepFailsThatStepCleanly) {
    const std::vector<Script> exchanges = {
        {"C:CAPABILITY", "S:* CAPABILITY " + capabilities, "S:{tag} OK"},
        {"C:LOGIN", "S:{tag} OK [CAPABILITY " + capabilities + "] logged in"},
        {"C:SELECT", "S:* 3 EXISTS", "S:* OK [UIDVALIDITY 7] v", "S:{tag} OK [READ-WRITE] selected"},
        {"C:UID FETCH", summaryOfUID5, "S:{tag} OK done"},
        {"C:NOOP", "S:{tag} OK done"},
    };
    // Connection k answers the first k exchanges and closes on the next.
    std::vector<Script> connections;
    for (std::size_t cut = 0; cut <= exchanges.size(); ++cut) {
        Script script{"S:* OK scripted"};
        for (std::size_t i = 0; i < cut; ++i)
            script = then(script, exchanges[i]);
        if (cut < exchanges.size()) {
            script.push_back(exchanges[cut].front());
            script.push_back("CLOSE");
        }
        connections.push_back(script);
    }
    ImapScriptServer server(connections);
    for (std::size_t cut = 0; cut <= exchanges.size(); ++cut) {
        SCOPED_TRACE("cut before answer " + std::to_string(cut + 1));
        auto imap = session(server);
        auto [failedStep, what] = run(*imap, shortSession(*imap));
        if (cut == exchanges.size()) {
            EXPECT_EQ(failedStep, 0) << what;
            continue;
        }
        // The CAPABILITY belongs to connect (step 1); the rest are steps 2...
        EXPECT_EQ(failedStep, static_cast<int>(cut == 0 ? 1 : cut + 1)) << what;
        EXPECT_NE(what.find("Connection closed"), std::string::npos) << what;
        EXPECT_FALSE(imap->isConnected());
    }
}

// Starts IDLE, lets the server's burst arrive unread, then reads.
asio::awaitable<std::pair<std::size_t, std::string>> idleUnread(IMAPServer& server) {
    auto events = co_await server.idle();
    asio::steady_timer poll(co_await asio::this_coro::executor);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.isConnected() && std::chrono::steady_clock::now() < until) {
        poll.expires_after(std::chrono::milliseconds(10));
        co_await poll.async_wait(asio::use_awaitable);
    }
    std::size_t read = 0;
    try {
        while (co_await events.next())
            ++read;
    } catch (const IMAPError& error) {
        co_return std::make_pair(read, std::string(error.what()));
    }
    co_return std::make_pair(read, std::string());
}

TEST_F(ImapSessionScripted, IdleEventsThatAreNotReadInTimeEndTheConnectionNotTheMemory) {
    std::string burst;
    for (std::size_t i = 1; i <= IMAPServer::idleEventCapacity + 100; ++i)
        burst += "* " + std::to_string(i) + " EXISTS\r\n";
    ImapScriptServer server({then(loggedIn, {"C:IDLE", "S:+ idling", "RAW:" + burst})});
    auto imap = session(server);
    run(*imap, open(*imap));
    auto [read, error] = run(*imap, idleUnread(*imap));
    EXPECT_EQ(read, IMAPServer::idleEventCapacity);
    EXPECT_NE(error.find("not read in time"), std::string::npos) << error;
    EXPECT_FALSE(imap->isConnected());
    // The IDLE is over with the connection.
    EXPECT_NO_THROW(run(*imap, imap->done()));
}

TEST_F(ImapSessionScripted, StartTlsIsRefusedWhenTheServerSentMoreBeforeTheHandshake) {
    const std::string plainGreeting = "S:* OK [CAPABILITY IMAP4rev1 STARTTLS] plain";
    ImapScriptServer honest({{plainGreeting, "C:STARTTLS", "S:{tag} OK go", "STARTTLS", "C:CAPABILITY",
                              "S:* CAPABILITY IMAP4rev1 IDLE", "S:{tag} OK"}},
                            true);
    // A line slipped in behind the go-ahead, in the same write, would pass
    // for something the server said under TLS.
    ImapScriptServer injected(
        {{plainGreeting, "C:STARTTLS", "RAW:{tag} OK go\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n", "STARTTLS"}}, true);
    ImapScriptServer withoutStartTls({{"S:* OK [CAPABILITY IMAP4rev1] plain"}}, true);

    auto upgraded = session(honest, 0, false);
    run(*upgraded, upgraded->connect());
    EXPECT_TRUE(upgraded->channel()->isTls());
    EXPECT_TRUE(upgraded->hasCapability("IDLE"));
    EXPECT_FALSE(upgraded->hasCapability("STARTTLS"));

    auto refused = session(injected, 0, false);
    auto error = failureOf<IMAPError>(io, refused->executor(), refused->connect());
    ASSERT_TRUE(error);
    EXPECT_NE(std::string(error->what()).find("after accepting STARTTLS"), std::string::npos) << error->what();
    EXPECT_EQ(refused->channel(), nullptr);

    auto plain = session(withoutStartTls, 0, false);
    auto missing = failureOf<IMAPError>(io, plain->executor(), plain->connect());
    ASSERT_TRUE(missing);
    EXPECT_NE(std::string(missing->what()).find("Server does not support STARTTLS"), std::string::npos);
    EXPECT_EQ(plain->channel(), nullptr);
    EXPECT_TRUE(withoutStartTls.clientLines().empty()) << "nothing is said in plain text";
}

asio::awaitable<void> xoauth2(IMAPServer& server) {
    co_await server.connect();
    co_await server.authenticateXOAUTH2("user@varek.test", "token");
}

TEST_F(ImapSessionScripted, XOAUTH2SendsItsCredentialsInlineOrAfterTheChallenge) {
    // "user=user@varek.test\1auth=Bearer token\1\1" in base64.
    const std::string credentials = "dXNlcj11c2VyQHZhcmVrLnRlc3QBYXV0aD1CZWFyZXIgdG9rZW4BAQ==";
    const std::string ok = "S:{tag} OK [CAPABILITY IMAP4rev1 IDLE] authenticated";
    ImapScriptServer inline_({{"S:* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 SASL-IR] hi", "C:AUTHENTICATE", ok}});
    ImapScriptServer challenged(
        {{"S:* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] hi", "C:AUTHENTICATE", "S:+ ", "ANY", ok}});
    for (auto* server : {&inline_, &challenged}) {
        auto imap = session(*server);
        run(*imap, xoauth2(*imap));
        ASSERT_TRUE(imap->authenticationState().has_value());
        EXPECT_TRUE(imap->hasCapability("IDLE"));
        auto lines = server->clientLines();
        ASSERT_FALSE(lines.empty());
        const bool initial = server == &inline_;
        EXPECT_EQ(lines.front().ends_with("AUTHENTICATE XOAUTH2 " + credentials), initial) << lines.front();
        if (!initial) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[1], credentials);
        }
    }
}

} // namespace

asio::awaitable<std::vector<Mailbox::Info>> selectEachListed(IMAPServer& server) {
    auto listed = co_await server.listMailboxes("*");
    for (const auto& mailbox : listed)
        co_await server.selectMailbox(mailbox.serverName);
    co_await server.deleteMailbox(listed.back().serverName);
    co_return listed;
}

// "Bad&Jjo" is no valid modified UTF-7 and shows as itself, exactly as the
// valid "Bad&-Jjo" does: only the server's own bytes tell the two apart.
TEST_F(ImapSessionScripted, MailboxNamesGoBackExactlyAsTheServerSentThem) {
    ImapScriptServer server(
        {then(loggedIn, {"C:LIST", "S:* LIST () \"/\" Bad&Jjo", "S:* LIST () \"/\" Bad&-Jjo", "S:{tag} OK", "C:SELECT",
                         "S:{tag} OK", "C:SELECT", "S:{tag} OK", "C:DELETE", "S:{tag} OK"})});
    auto imap = session(server);
    run(*imap, open(*imap));
    auto listed = run(*imap, selectEachListed(*imap));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, listed[1].name);
    auto lines = server.clientLines();
    auto sent = [&](const std::string& command) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.ends_with(command); });
    };
    EXPECT_TRUE(sent(" SELECT Bad&Jjo"));
    EXPECT_TRUE(sent(" SELECT Bad&-Jjo"));
    EXPECT_TRUE(sent(" DELETE Bad&-Jjo"));
}

asio::awaitable<std::vector<MessageInfo>> pageThenNoop(IMAPServer& server) {
    FetchMessageInfoCommand<UID> command{UIDSet(UID{5}, UID{8})};
    auto infos = co_await server.executeCommand(command, false, false, true);
    co_await server.noop();
    co_return infos;
}

TEST_F(ImapSessionScripted, AMalformedFetchResponseCostsOnlyItsMessage) {
    std::string tooDeep = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)";
    for (int level = 0; level < 80; ++level)
        tooDeep = "(" + tooDeep + " \"mixed\")";
    ImapScriptServer server(
        {then(loggedIn, {"C:UID FETCH", "S:* 1 FETCH (UID 5 INTERNALDATE NIL FLAGS (\\Seen))",
                         "S:* 2 FETCH (UID 6 BODYSTRUCTURE " + tooDeep + ")", "S:* 0 FETCH (UID 7 FLAGS ())",
                         "S:* 4 FETCH (UID 8 ENVELOPE (NIL \"hi\" NIL NIL NIL NIL NIL NIL NIL NIL))", "S:{tag} OK done",
                         "C:NOOP", "S:{tag} OK"})});
    auto imap = session(server);
    run(*imap, open(*imap));
    auto infos = run(*imap, pageThenNoop(*imap));
    ASSERT_EQ(infos.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(infos[i].uid, UID{static_cast<std::uint32_t>(5 + i)});
        ASSERT_TRUE(infos[i].responseError.has_value()) << i;
    }
    EXPECT_NE(infos[0].responseError->find("INTERNALDATE"), std::string::npos) << *infos[0].responseError;
    EXPECT_EQ(infos[0].flags.size(), 1u) << "what could be read is kept";
    EXPECT_NE(infos[1].responseError->find("nested too deep"), std::string::npos) << *infos[1].responseError;
    EXPECT_NE(infos[2].responseError->find("message number 0"), std::string::npos) << *infos[2].responseError;
    EXPECT_EQ(infos[3].uid, UID{8});
    EXPECT_EQ(infos[3].subject, "hi");
    EXPECT_FALSE(infos[3].responseError.has_value());
    EXPECT_TRUE(imap->isConnected());
}

// Reads every event of a burst as it comes, then ends the IDLE.
asio::awaitable<std::pair<std::size_t, std::string>> idleReading(IMAPServer& server, std::size_t expected) {
    auto events = co_await server.idle();
    std::size_t read = 0;
    try {
        while (read < expected) {
            if (!co_await events.next()) break;
            ++read;
        }
    } catch (const IMAPError& error) {
        co_return std::make_pair(read, std::string(error.what()));
    }
    co_await server.done();
    co_return std::make_pair(read, std::string());
}

TEST_F(ImapSessionScripted, AnIdleBurstLargerThanTheBufferReachesAReaderThatKeepsUp) {
    const std::size_t count = 4 * IMAPServer::idleEventCapacity;
    std::string burst;
    for (std::size_t i = 1; i <= count; ++i)
        burst += "* " + std::to_string(i) + " EXISTS\r\n";
    ImapScriptServer server({then(loggedIn, {"C:IDLE", "S:+ idling", "RAW:" + burst, "ANY", "S:{tag} OK"})});
    auto imap = session(server);
    run(*imap, open(*imap));
    auto [read, error] = run(*imap, idleReading(*imap, count));
    EXPECT_EQ(read, count);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(imap->isConnected());
}

TEST_F(ImapSessionScripted, AlertsOfTheGreetingLoginAndSelectReachTheCaller) {
    ImapScriptServer server(
        {{"S:* OK [ALERT] Maintenance at noon", "C:CAPABILITY", "S:* CAPABILITY " + capabilities, "S:{tag} OK",
          "C:LOGIN", "S:* OK [ALERT] Your password expires soon",
          "S:{tag} OK [CAPABILITY " + capabilities + "] welcome", "C:SELECT", "S:* OK [ALERT] Mailbox almost full",
          "S:* 1 EXISTS", "S:{tag} OK [READ-WRITE] done", "C:LOGIN", "S:{tag} NO [ALERT] Account locked"}});
    std::vector<std::string> alerts;
    IMAPServer::Configuration settings;
    settings.host = server.host();
    settings.port = server.port();
    settings.pinnedCertificates = std::vector<ostrel::net::PinnedCertificate>{{fileText(server.caCertPath()), true}};
    settings.alertHandler = [&](IMAPServerEvent event) {
        EXPECT_EQ(event.kind, IMAPServerEvent::Kind::alert);
        alerts.push_back(event.text.value_or(""));
    };
    IMAPServer imap(io.get_executor(), settings);
    run(imap, open(imap));
    run(imap, imap.selectMailbox(MailboxName::inbox()));
    EXPECT_THROW(run(imap, imap.login("user", "secret")), IMAPError);
    EXPECT_EQ(alerts, (std::vector<std::string>{"Maintenance at noon", "Your password expires soon",
                                                "Mailbox almost full", "Account locked"}));
}
