// The IMAP service against the kit's scripted server, for what Dovecot will
// not do on demand: a refused LSUB, a refused STATUS, a SELECT that
// is never answered, a connection cut during sign-in.
#include "ImapServiceTestSupport.h"
#include "support/ManualClock.h"
#include "varek/foundation/CancellationError.h"
#include <algorithm>

using namespace varek::services;
using namespace varek::services::testing;
using varek::foundation::VarekError;
using varek::testkit::ImapScriptServer;

namespace {

using Script = std::vector<std::string>;

const Script signedIn = {"S:* OK [CAPABILITY IMAP4rev1 IDLE UIDPLUS UNSELECT] scripted", "C:LOGIN",
                         "S:{tag} OK [CAPABILITY IMAP4rev1 IDLE UIDPLUS UNSELECT] welcome"};

Script then(Script script, const Script& more) {
    script.insert(script.end(), more.begin(), more.end());
    return script;
}

asio::awaitable<void> open(std::shared_ptr<IMAPService> service) {
    co_await service->connect();
    co_await service->login("user", "secret");
}

TEST(ImapServiceScripted, ListSkipsContainersPicksTheFirstSpecialUseAndSurvivesARefusedLSUB) {
    ImapScriptServer server({then(signedIn, {
                                                "C:LIST",
                                                R"(S:* LIST (\Noselect \HasChildren) "/" "Container")",
                                                R"(S:* LIST (\HasNoChildren) "/" "Container/Leaf")",
                                                R"(S:* LIST (\Sent \Inbox) "/" "Both")",
                                                R"(S:* LIST (\Archive \Junk) "/" "Spam")",
                                                R"(S:* LIST () NIL "Sent Items")",
                                                "S:{tag} OK LIST done",
                                                "C:LSUB",
                                                "S:{tag} NO subscriptions unavailable",
                                            })});
    auto service = scriptedService(server);
    run(open(service));
    const auto listed = run(service->listMailboxes());
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].path, "Container/Leaf");
    EXPECT_EQ(listed[0].name, "Container/Leaf");
    EXPECT_EQ(listed[0].delimiter, "/");
    EXPECT_EQ(listed[1].specialUse, varek::model::MailboxType::inbox);
    EXPECT_EQ(listed[2].specialUse, varek::model::MailboxType::junk);
    EXPECT_EQ(listed[3].specialUse, varek::model::MailboxType::sent);
    EXPECT_EQ(listed[3].delimiter, "");
    for (const auto& info : listed) EXPECT_FALSE(info.isSubscribed.has_value()) << info.path;
    EXPECT_TRUE(run(service->connectionState()).isConnected);
}

TEST(ImapServiceScripted, AnLSUBLostWithTheConnectionFailsTheListing) {
    ImapScriptServer server({then(signedIn, {"C:LIST", R"(S:* LIST () "/" "INBOX")", "S:{tag} OK", "C:LSUB", "CLOSE"}),
                             {"CLOSE"}});
    auto service = scriptedService(server);
    run(open(service));
    try {
        run(service->listMailboxes());
        ADD_FAILURE() << "the listing succeeded";
    } catch (const std::exception&) {
    }
}

// The unread count is the server's STATUS counter, asked before the SELECT
// and never by a search; a refused STATUS leaves the estimate from the
// first unseen message.
TEST(ImapServiceScripted, TheUnreadCountComesFromStatusOrElseTheEstimate) {
    const Script selectAnswer = {"C:SELECT",
                                 "S:* 10 EXISTS",
                                 "S:* OK [UIDVALIDITY 42] ok",
                                 "S:* OK [UIDNEXT 11] ok",
                                 "S:* OK [UNSEEN 7] first unseen",
                                 "S:{tag} OK [READ-WRITE] selected"};
    const Script counted = {"C:STATUS", "S:* STATUS Archive/2024 (MESSAGES 10 UNSEEN 3)", "S:{tag} OK"};
    const Script refused = {"C:STATUS", "S:{tag} NO status unavailable"};
    ImapScriptServer server({then(signedIn, then(then(counted, selectAnswer), then(refused, selectAnswer)))});
    auto service = scriptedService(server);
    run(open(service));
    const auto first = run(service->selectMailbox("Archive/2024"));
    EXPECT_EQ(first.unreadCount, 3);
    EXPECT_EQ(first.name, "2024");
    EXPECT_EQ(first.uidValidity, 42u);
    EXPECT_EQ(first.uidNext, 11u);
    EXPECT_EQ(run(service->selectMailbox("INBOX")).unreadCount, 4);
    EXPECT_EQ(run(service->connectionState()).currentMailbox, "INBOX");
    EXPECT_FALSE(server.sawCommand("SEARCH"));
}

TEST(ImapServiceScripted, AConnectionCutDuringSignInIsANetworkErrorNotAWrongPassword) {
    ImapScriptServer server({{"S:* OK [CAPABILITY IMAP4rev1] scripted", "C:LOGIN", "CLOSE"}});
    auto service = scriptedService(server);
    run(service->connect());
    const auto failure = failureOf<VarekError>(service->login("user", "secret"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain(), VarekError::Domain::network) << failure->debugDescription();
    EXPECT_EQ(failure->context(), "IMAP");
}

// A SELECT the server never answers: the caller gets the step's time-out,
// the waiting operations never reach the dropped session, a cancelled
// waiter leaves the queue at once, and a cancelled task's disconnect still
// takes its turn.
TEST(ImapServiceScripted, AStepPastItsDeadlineDropsTheSessionForEveryoneWaiting) {
    ImapScriptServer server({then(signedIn, {"C:STATUS", "S:{tag} OK", "C:SELECT", "HOLD"})});
    auto service = scriptedService(server);
    run(open(service));
    varek::testing::ManualClock clock;

    auto select = start(service->selectMailbox("INBOX"));
    ASSERT_TRUE(varek::testing::waitUntil([&] { return server.sawCommand("SELECT"); }));
    auto cancelledWaiter = start(service->listMailboxes());
    auto waiter = start(service->listMailboxes());
    auto disconnecting = startCancelledDisconnect(service);
    cancelledWaiter.cancel();
    EXPECT_THROW(finish(cancelledWaiter), varek::foundation::CancellationError);
    EXPECT_FALSE(select.isDone());
    EXPECT_FALSE(disconnecting.isDone());

    clock.advance(std::chrono::seconds(29));
    EXPECT_FALSE(select.isDone());
    clock.advance(std::chrono::seconds(1));
    try {
        finish(select);
        ADD_FAILURE() << "the SELECT succeeded";
    } catch (const VarekError& error) {
        EXPECT_EQ(error.domain(), VarekError::Domain::network);
        EXPECT_EQ(error.code(), VarekError::Code::timeout);
        EXPECT_EQ(error.context(), "IMAP SELECT");
    }
    try {
        finish(waiter);
        ADD_FAILURE() << "the waiting listing succeeded";
    } catch (const VarekError& error) {
        EXPECT_EQ(error.code(), VarekError::Code::notConnected);
    }
    EXPECT_FALSE(server.sawCommand("LIST"));
    finish(disconnecting);
    const auto state = run(service->connectionState());
    EXPECT_FALSE(state.isConnected);
    EXPECT_FALSE(state.server);
    EXPECT_FALSE(state.currentMailbox);
}

TEST(ImapServiceScripted, AFailedConnectionPausesHalfASecondAndACancelledPauseEndsTheAttempts) {
    varek::testing::ManualClock clock;
    IMAPService::Configuration configuration;
    configuration.host = "127.0.0.1";
    configuration.port = 1; // nothing listens there
    auto unreachable = IMAPService::create(network().executor(), configuration, nullptr);
    auto connecting = start(unreachable->connect());
    ASSERT_TRUE(varek::testing::waitUntilSignalled([&] { return clock.pendingAlarms() == 1; })) << "the first pause";
    clock.advance(std::chrono::milliseconds(499));
    EXPECT_EQ(clock.pendingAlarms(), 1u);
    EXPECT_FALSE(connecting.isDone());
    connecting.cancel();
    EXPECT_THROW(finish(connecting), varek::foundation::CancellationError);
    EXPECT_EQ(clock.pendingAlarms(), 0u) << "no further attempt waits";
    EXPECT_FALSE(run(unreachable->connectionState()).isConnected);
}

} // namespace
