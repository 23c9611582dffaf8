#include "varek/services/imap/IMAPIdleManager.h"

#include "varek/foundation/NetworkRuntime.h"
#include "varek/platform/TLSPinningStore.h"

#include "IdleTestSupport.h"
#include "support/ImapScriptServer.h"
#include "support/ManualClock.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

namespace varek::services {
namespace {

using namespace std::chrono_literals;
using foundation::HeadlessMainExecutor;
using testing::imapConnections;
using testing::message;
using testing::nextEvent;
using testing::runOnMain;
using varek::testing::ManualClock;
using varek::testing::waitUntil;

testkit::DovecotServer& dovecot() {
    // Its own server: one test here stops and starts it.
    static auto* server = [] {
        auto* started = new testkit::DovecotServer;
        started->start();
        return started;
    }();
    return *server;
}

AccountAuthentication passwordOf(const testkit::MailUser& user) {
    return AccountAuthentication::password(EmailCredentials{user.login, user.password});
}

asio::awaitable<AccountAuthentication> provide(AccountAuthentication authentication) { co_return authentication; }

IMAPIdleAuthenticationProvider providerFor(const testkit::MailUser& user) {
    return [authentication = passwordOf(user)] { return provide(authentication); };
}

class IMAPIdleManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager = IMAPIdleManager::create(network.executor(),
                                          std::make_shared<testkit::KitPinningStore>(dovecot().caCertPath()));
        events = manager->events();
    }
    void TearDown() override {
        for (const auto& id : manager->idleTaskAccounts())
            runIdleOnMain(main, manager->stopMonitoring(id));
    }

    void start(const store::Uuid& id, const std::string& mailbox, const testkit::MailUser& user) {
        runIdleOnMain(main, manager->startMonitoring(id, mailbox, dovecot().host(), dovecot().imapsPort(), true,
                                                     providerFor(user)));
    }
    // The loop has run `passes` SELECTs and armed the IDLE of the last one:
    // a change made now reaches that IDLE.
    void waitForIdlePass(std::uint64_t passes) {
        ASSERT_TRUE(main.runUntil([&] { return clock.scheduledCount() >= passes && clock.pendingAlarms() == 1; }))
            << "pass " << passes << " did not begin";
    }

    ManualClock clock;
    HeadlessMainExecutor main;
    foundation::NetworkRuntime network{1};
    std::shared_ptr<IMAPIdleManager> manager;
    std::shared_ptr<IMAPIdleEventStream> events;
    const store::Uuid account = store::Uuid::random();
};

TEST_F(IMAPIdleManagerTest, ReportsDeliveriesFlagChangesAndExpungesOfAnotherClientUntilStopped) {
    const auto& alice = dovecot().user("alice");
    dovecot().append("alice", "Watched", message("first"));
    dovecot().append("alice", "Watched", message("second"));

    start(account, "Watched", alice);
    EXPECT_TRUE(manager->isMonitoring.peek());
    EXPECT_EQ(manager->activeConnections.peek(), (std::map<store::Uuid, std::string>{{account, "Watched"}}));
    EXPECT_EQ(manager->idleTaskAccounts(), std::vector<store::Uuid>{account});
    EXPECT_EQ(nextEvent(main, events), IMAPIdleEvent::mailboxNeedsSync(account, "Watched"));

    // An IDLE that hears nothing for its whole bound is issued again, quietly.
    waitForIdlePass(1);
    clock.advance(IMAPIdleManager::idleTimeout);
    waitForIdlePass(2);
    EXPECT_EQ(events->pendingCount(), 0u);

    dovecot().append("alice", "Watched", message("third"));
    EXPECT_EQ(nextEvent(main, events), IMAPIdleEvent::newMessages(account, "Watched", 1));

    testing::SecondClient other(network.executor(), dovecot(), alice);
    const auto status = other.open(main, "Watched");
    const ostrel::imap::UID third{status.uidNext.value - 1};
    waitForIdlePass(3);
    other.setFlag(main, third, ostrel::imap::Flag::Kind::flagged);
    EXPECT_EQ(nextEvent(main, events), IMAPIdleEvent::flagsChanged(account, "Watched", third.value));

    waitForIdlePass(4);
    other.setFlag(main, third, ostrel::imap::Flag::Kind::deleted);
    EXPECT_EQ(nextEvent(main, events), IMAPIdleEvent::flagsChanged(account, "Watched", third.value));
    waitForIdlePass(5);
    other.expunge(main);
    EXPECT_EQ(nextEvent(main, events), IMAPIdleEvent::messagesExpunged(account, "Watched"));
    other.close(main);

    runIdleOnMain(main, manager->stopMonitoring(account));
    EXPECT_FALSE(manager->isMonitoring.peek());
    EXPECT_TRUE(manager->activeConnections.peek().empty());
    EXPECT_TRUE(manager->idleTaskAccounts().empty());
    EXPECT_TRUE(waitUntil([] { return imapConnections(dovecot(), "alice") == 0; }));
    // Stopping an account that is not monitored changes nothing; a stop
    // publishes nothing and leaves the stream open.
    runIdleOnMain(main, manager->stopMonitoring(store::Uuid::random()));
    EXPECT_FALSE(manager->isMonitoring.peek());
    EXPECT_EQ(events->pendingCount(), 0u);
}

TEST_F(IMAPIdleManagerTest, OverlappingStartsOfOneAccountLeaveOneSessionAndStopTheEarlierOne) {
    const auto& bob = dovecot().user("bob");
    auto first =
        foundation::spawnTask(main.executor(), manager->startMonitoring(account, "INBOX", dovecot().host(),
                                                                        dovecot().imapsPort(), true, providerFor(bob)));
    auto second =
        foundation::spawnTask(main.executor(), manager->startMonitoring(account, "Sent", dovecot().host(),
                                                                        dovecot().imapsPort(), true, providerFor(bob)));
    ASSERT_TRUE(main.runUntil([&] { return first.isDone() && second.isDone(); }));
    first.result();
    second.result();

    // The later start wins; the earlier session logged out instead of
    // running on unowned beside it.
    EXPECT_EQ(manager->activeConnections.peek(), (std::map<store::Uuid, std::string>{{account, "Sent"}}));
    EXPECT_EQ(manager->idleTaskAccounts(), std::vector<store::Uuid>{account});
    EXPECT_TRUE(waitUntil([] { return imapConnections(dovecot(), "bob") == 1; }))
        << imapConnections(dovecot(), "bob") << " connections";

    // A start of a monitored account replaces its session the same way.
    start(account, "INBOX", bob);
    EXPECT_EQ(manager->activeConnections.peek(), (std::map<store::Uuid, std::string>{{account, "INBOX"}}));
    EXPECT_TRUE(waitUntil([] { return imapConnections(dovecot(), "bob") == 1; }));

    runIdleOnMain(main, manager->stopMonitoring(account));
    EXPECT_TRUE(waitUntil([] { return imapConnections(dovecot(), "bob") == 0; }));
}

TEST_F(IMAPIdleManagerTest, AServerRestartGivesConnectionLostUntilItAnswersThenReconnectedAndNeedsSync) {
    const auto& alice = dovecot().user("alice");
    start(account, "INBOX", alice);
    EXPECT_EQ(nextEvent(main, events), IMAPIdleEvent::mailboxNeedsSync(account, "INBOX"));
    waitForIdlePass(1);

    std::vector<IMAPIdleEvent> seen;
    // Moves the manual time only over the 5 s reconnection wait, never the
    // IDLE bound, until `enough` holds for what was published.
    auto drive = [&](const std::function<bool()>& enough) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!enough()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "events so far: " << ::testing::PrintToString(seen);
            main.runUntil(
                [&] {
                    const auto wait = clock.nextAlarmDelay();
                    return events->pendingCount() > 0 || (wait && *wait <= IMAPIdleManager::reconnectDelay);
                },
                5s);
            while (events->pendingCount() > 0)
                seen.push_back(nextEvent(main, events));
            const auto wait = clock.nextAlarmDelay();
            if (wait && *wait <= IMAPIdleManager::reconnectDelay) clock.advance(*wait);
        }
    };
    auto count = [&](IMAPIdleEvent::Kind kind) {
        return std::count_if(seen.begin(), seen.end(), [&](const auto& event) { return event.kind == kind; });
    };

    dovecot().stopServing();
    // Down: every attempt after the wait reports the loss again.
    drive([&] { return count(IMAPIdleEvent::Kind::connectionLost) >= 3; });
    EXPECT_EQ(count(IMAPIdleEvent::Kind::reconnected), 0);
    const auto lostWhileDown = seen.size();

    dovecot().startServing();
    drive([&] { return count(IMAPIdleEvent::Kind::mailboxNeedsSync) >= 1; });
    ASSERT_GE(seen.size(), lostWhileDown + 2);
    EXPECT_EQ(seen[seen.size() - 2], IMAPIdleEvent::reconnected(account, "INBOX"));
    EXPECT_EQ(seen.back(), IMAPIdleEvent::mailboxNeedsSync(account, "INBOX"));
    for (std::size_t i = 0; i + 2 < seen.size(); ++i)
        EXPECT_EQ(seen[i], IMAPIdleEvent::connectionLost(account, "INBOX")) << "event " << i;
    EXPECT_TRUE(manager->isMonitoring.peek());

    // The new session watches again.
    waitForIdlePass(clock.scheduledCount());
    dovecot().append("alice", "INBOX", message("after-restart"));
    EXPECT_EQ(nextEvent(main, events), IMAPIdleEvent::newMessages(account, "INBOX", 1));
}

TEST(IMAPIdleManagerCapabilities, AServerWithoutIdleIsRefusedAfterSignInAndLeftDisconnected) {
    testkit::DovecotServer plain;
    plain.start({}, {.imapCapability = "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE LITERAL+"});
    HeadlessMainExecutor main;
    foundation::NetworkRuntime network{1};
    auto manager =
        IMAPIdleManager::create(network.executor(), std::make_shared<testkit::KitPinningStore>(plain.caCertPath()));
    const auto account = store::Uuid::random();
    try {
        runIdleOnMain(main, manager->startMonitoring(account, "INBOX", plain.host(), plain.imapsPort(), true,
                                                     providerFor(plain.user("alice"))));
        ADD_FAILURE() << "the start succeeded";
    } catch (const IMAPIdleError& error) {
        EXPECT_EQ(error.kind(), IMAPIdleError::Case::notSupported);
    }
    EXPECT_FALSE(manager->isMonitoring.peek());
    EXPECT_TRUE(manager->activeConnections.peek().empty());
    EXPECT_TRUE(manager->idleTaskAccounts().empty());
    EXPECT_TRUE(waitUntil([&] { return imapConnections(plain, "alice") == 0; }));
}

TEST_F(IMAPIdleManagerTest, AFailedSignInPassesItsErrorOnAndRegistersNothing) {
    auto refusing = [] {
        return []() -> asio::awaitable<AccountAuthentication> {
            throw std::runtime_error("no password stored");
            co_return AccountAuthentication::password({});
        }();
    };
    auto wrongPassword = providerFor({"alice", "not-the-password", ""});
    for (const auto& [name, provider] : std::vector<std::pair<std::string, IMAPIdleAuthenticationProvider>>{
             {"provider", refusing}, {"login", wrongPassword}}) {
        SCOPED_TRACE(name);
        EXPECT_ANY_THROW(runIdleOnMain(
            main, manager->startMonitoring(account, "INBOX", dovecot().host(), dovecot().imapsPort(), true, provider)));
        EXPECT_FALSE(manager->isMonitoring.peek());
        EXPECT_TRUE(manager->idleTaskAccounts().empty());
    }
    try {
        runIdleOnMain(
            main, manager->startMonitoring(account, "INBOX", dovecot().host(), dovecot().imapsPort(), true, refusing));
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no password stored");
    }
}

TEST(IMAPIdleManagerLifetime, TheEventStreamEndsWithTheManagerAndNotBefore) {
    HeadlessMainExecutor main;
    foundation::NetworkRuntime network{1};
    auto manager = IMAPIdleManager::create(network.executor(), std::make_shared<testkit::KitPinningStore>("/dev/null"));
    auto events = manager->events();
    runIdleOnMain(main, manager->stopMonitoring(store::Uuid::random()));
    auto reader = foundation::spawnTask(main.executor(), testing::readNext(events));
    main.context().poll();
    EXPECT_FALSE(reader.isDone());
    manager.reset();
    ASSERT_TRUE(main.runUntil([&] { return reader.isDone(); }));
    EXPECT_EQ(reader.result(), std::nullopt);
}

TEST(IMAPIdleManagerLifetime, APinThatIsNoCertificateFailsTheStartBeforeAnyConnection) {
    struct BrokenPins final : foundation::TLSPinningStoring {
        std::vector<foundation::TLSCertificatePin> pinnedCertificates(std::string_view) const override {
            return {{{0x30, 0x03, 0x01}, foundation::TLSCertificatePinFormat::der}};
        }
    };
    HeadlessMainExecutor main;
    foundation::NetworkRuntime network{1};
    auto manager = IMAPIdleManager::create(network.executor(), std::make_shared<BrokenPins>());
    // Port 1 of loopback: a connection attempt would fail differently.
    EXPECT_THROW(runIdleOnMain(main, manager->startMonitoring(store::Uuid::random(), "INBOX", "127.0.0.1", 1, true,
                                                              providerFor({"alice", "secret", ""}))),
                 platform::TLSPinningStoreError);
    EXPECT_FALSE(manager->isMonitoring.peek());
    EXPECT_TRUE(manager->idleTaskAccounts().empty());
}

// What Dovecot will not do on demand: a change whose message is gone before
// its UID can be read, and a BYE in the middle of IDLE.
TEST(IMAPIdleManagerScripted, AnUnresolvableFetchIsAnExpungeAndAByeALossAndAStopDuringTheWaitEndsQuietly) {
    const std::string capabilities = "IMAP4rev1 IDLE";
    const std::vector<std::string> select = {"C:SELECT", "S:* 3 EXISTS", "S:* OK [UIDVALIDITY 7] v",
                                             "S:* OK [UIDNEXT 10] n", "S:{tag} OK [READ-WRITE] selected"};
    std::vector<std::string> first = {"S:* OK scripted",
                                      "C:CAPABILITY",
                                      "S:* CAPABILITY " + capabilities,
                                      "S:{tag} OK",
                                      "C:LOGIN",
                                      "S:{tag} OK [CAPABILITY " + capabilities + "] logged in",
                                      "C:CAPABILITY",
                                      "S:* CAPABILITY " + capabilities,
                                      "S:{tag} OK"};
    auto append = [&](const std::vector<std::string>& steps) { first.insert(first.end(), steps.begin(), steps.end()); };
    append(select); // the start's
    append(select); // the first pass's
    append({"C:IDLE", "S:+ idling", "S:* 2 FETCH (FLAGS (\\Seen))", "ANY", "S:{tag} OK idle done", "C:FETCH",
            "S:{tag} OK no such message"});
    append(select);
    append({"C:IDLE", "S:+ idling", "S:* BYE going away", "CLOSE"});
    // Every later connection is refused at once.
    testkit::ImapScriptServer server({first, {"CLOSE"}});

    ManualClock clock;
    HeadlessMainExecutor main;
    foundation::NetworkRuntime network{1};
    auto manager =
        IMAPIdleManager::create(network.executor(), std::make_shared<testkit::KitPinningStore>(server.caCertPath()));
    auto events = manager->events();
    const auto account = store::Uuid::random();
    runIdleOnMain(main, manager->startMonitoring(account, "INBOX", server.host(), server.port(), true,
                                                 providerFor({"alice", "secret", ""})));
    EXPECT_EQ(nextEvent(main, events), IMAPIdleEvent::mailboxNeedsSync(account, "INBOX"));
    EXPECT_EQ(nextEvent(main, events), IMAPIdleEvent::messagesExpunged(account, "INBOX"));
    EXPECT_EQ(nextEvent(main, events), IMAPIdleEvent::connectionLost(account, "INBOX"));

    // Into the 5 s wait before the next attempt; whether the reconnection
    // inside the session reported a second loss first does not matter.
    ASSERT_TRUE(main.runUntil([&] {
        const auto wait = clock.nextAlarmDelay();
        return wait && *wait <= IMAPIdleManager::reconnectDelay;
    }));
    while (events->pendingCount() > 0)
        EXPECT_EQ(nextEvent(main, events), IMAPIdleEvent::connectionLost(account, "INBOX"));
    runIdleOnMain(main, manager->stopMonitoring(account));
    EXPECT_FALSE(manager->isMonitoring.peek());
    EXPECT_EQ(clock.pendingAlarms(), 0u);
    EXPECT_EQ(events->pendingCount(), 0u);
}

// After `signIn`: the start's and the first pass's SELECT, one IDLE that
// the stop ends (DONE), and the LOGOUT.
std::vector<std::string> idledOnceUntilStopped(std::vector<std::string> script) {
    const std::vector<std::string> select = {"C:SELECT", "S:* 0 EXISTS", "S:* OK [UIDVALIDITY 3] v",
                                             "S:{tag} OK [READ-WRITE] selected"};
    script.insert(script.end(), select.begin(), select.end());
    script.insert(script.end(), select.begin(), select.end());
    const std::vector<std::string> rest = {"C:IDLE",   "S:+ idling",  "ANY",        "S:{tag} OK idle done",
                                           "C:LOGOUT", "S:* BYE bye", "S:{tag} OK", "CLOSE"};
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
}

TEST(IMAPIdleManagerScripted, SignsInWithXOAuth2AcceptsLowerCaseIdleAndLogsOutOnStop) {
    const std::string capabilities = "IMAP4rev1 SASL-IR AUTH=XOAUTH2 idle";
    testkit::ImapScriptServer server({idledOnceUntilStopped({"S:* OK scripted",
                                                             "C:CAPABILITY",
                                                             "S:* CAPABILITY " + capabilities,
                                                             "S:{tag} OK",
                                                             "C:AUTHENTICATE",
                                                             "S:{tag} OK [CAPABILITY IMAP4rev1 idle] authenticated",
                                                             "C:CAPABILITY",
                                                             "S:* CAPABILITY IMAP4rev1 idle",
                                                             "S:{tag} OK"})});

    ManualClock clock;
    HeadlessMainExecutor main;
    foundation::NetworkRuntime network{1};
    auto manager =
        IMAPIdleManager::create(network.executor(), std::make_shared<testkit::KitPinningStore>(server.caCertPath()));
    auto events = manager->events();
    const auto account = store::Uuid::random();
    IMAPIdleAuthenticationProvider token = [] {
        return provide(AccountAuthentication::xoauth2("alice@varek.test", "token-1"));
    };
    runIdleOnMain(main, manager->startMonitoring(account, "INBOX", server.host(), server.port(), true, token));
    EXPECT_EQ(nextEvent(main, events), IMAPIdleEvent::mailboxNeedsSync(account, "INBOX"));
    ASSERT_TRUE(main.runUntil([&] { return clock.pendingAlarms() == 1; }));
    runIdleOnMain(main, manager->stopMonitoring(account));

    const auto lines = server.clientLines();
    // user=alice@varek.test^Aauth=Bearer token-1^A^A
    const std::string initialResponse = "dXNlcj1hbGljZUB2YXJlay50ZXN0AWF1dGg9QmVhcmVyIHRva2VuLTEBAQ==";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("AUTHENTICATE XOAUTH2 " + initialResponse) != std::string::npos;
    })) << ::testing::PrintToString(lines);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "DONE");
    EXPECT_NE(lines.back().find("LOGOUT"), std::string::npos);
}

// "Bad&Jjo" is no modified UTF-7 and decodes to itself; encoding that text
// afresh gives "Bad&-Jjo", another mailbox. The watched mailbox is selected
// by the name the server listed, every time, and events carry that name
// beside its path, so that the reaction finds this mailbox's row.
TEST(IMAPIdleManagerScripted, TheWatchedMailboxIsSelectedByTheServersExactName) {
    const std::string capabilities = "IMAP4rev1 IDLE";
    testkit::ImapScriptServer server({idledOnceUntilStopped({"S:* OK scripted",
                                                             "C:CAPABILITY",
                                                             "S:* CAPABILITY " + capabilities,
                                                             "S:{tag} OK",
                                                             "C:LOGIN",
                                                             "S:{tag} OK [CAPABILITY " + capabilities + "] logged in",
                                                             "C:CAPABILITY",
                                                             "S:* CAPABILITY " + capabilities,
                                                             "S:{tag} OK"})});

    ManualClock clock;
    HeadlessMainExecutor main;
    foundation::NetworkRuntime network{1};
    auto manager =
        IMAPIdleManager::create(network.executor(), std::make_shared<testkit::KitPinningStore>(server.caCertPath()));
    auto events = manager->events();
    const auto account = store::Uuid::random();
    runIdleOnMain(main, manager->startMonitoring(account, IMAPMailboxAddress("Bad&Jjo", "Bad&Jjo"), server.host(),
                                                 server.port(), true, providerFor({"alice", "secret", ""})));
    EXPECT_EQ(nextEvent(main, events),
              IMAPIdleEvent::mailboxNeedsSync(account, IMAPMailboxAddress("Bad&Jjo", "Bad&Jjo")));
    EXPECT_EQ(manager->activeConnections.peek().at(account), "Bad&Jjo");
    ASSERT_TRUE(main.runUntil([&] { return clock.pendingAlarms() == 1; }));
    runIdleOnMain(main, manager->stopMonitoring(account));

    std::vector<std::string> selected;
    for (const auto& line : server.clientLines())
        if (const auto at = line.find(" SELECT "); at != std::string::npos) selected.push_back(line.substr(at + 8));
    EXPECT_EQ(selected, (std::vector<std::string>{"Bad&Jjo", "Bad&Jjo"}));
}

} // namespace
} // namespace varek::services
