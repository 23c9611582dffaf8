// The account connection cache against the kit's Dovecot: one session per
// account however many callers ask at once, replacement of a dead session,
// transient services, and disconnecting an account while it connects; and,
// against the kit's scripted server, a sign-in that is never answered.
#include "varek/services/imap/EmailAccountManager.h"

#include "varek/foundation/CancellationError.h"
#include "varek/services/accounts/AccountConnectionLifecycleError.h"

#include "ImapServiceTestSupport.h"
#include "support/Command.h"

#include <algorithm>
#include <atomic>

using namespace varek::services;
using namespace varek::services::testing;
using varek::foundation::VarekError;
using varek::model::EmailAccountSnapshot;

namespace {

EmailAccountSnapshot aliceAccount() {
    EmailAccountSnapshot account;
    account.id = varek::store::Uuid::random();
    account.emailAddress = "alice@varek.test";
    account.username = "alice";
    account.imapHost = sharedDovecot().host();
    account.imapPort = sharedDovecot().imapsPort();
    account.imapUseImplicitTLS = true;
    return account;
}

asio::awaitable<AccountAuthentication> password(std::string username, std::string secret) {
    co_return AccountAuthentication::password({std::move(username), std::move(secret)});
}

EmailAccountManager::AuthenticationResolver passwordResolver(std::string secret) {
    return [secret](EmailAccountSnapshot account) { return password(account.username, secret); };
}

// A resolver that waits until cancelled, so that a test can act while an
// attempt is connecting.
struct BlockedResolver {
    std::atomic<int> entered{0};
    std::weak_ptr<IMAPService> connected;
};

asio::awaitable<AccountAuthentication> blockUntilCancelled(std::shared_ptr<BlockedResolver> blocked) {
    ++blocked->entered;
    varek::testing::notifyWaiters();
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(24));
    co_await timer.async_wait(asio::use_awaitable);
    throw std::runtime_error("the blocked resolver was never cancelled");
}

class EmailAccountManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<EmailAccountManager> makeManager(EmailAccountManager::AuthenticationResolver resolver) {
        return EmailAccountManager::create(network().executor(), pinsFor(sharedDovecot().caCertPath()),
                                           std::move(resolver));
    }
    void TearDown() override {
        if (manager) run(manager->disconnectAccount(account.id));
        EXPECT_TRUE(varek::testing::waitUntil([] { return openConnections("alice") == 0; }));
    }

    EmailAccountSnapshot account = aliceAccount();
    std::shared_ptr<EmailAccountManager> manager = makeManager(passwordResolver(sharedDovecot().user("alice").password));
};

TEST_F(EmailAccountManagerTest, ConcurrentCallersShareOneSignedInSession) {
    std::vector<varek::foundation::Task<std::shared_ptr<IMAPService>>> callers;
    for (int i = 0; i < 6; ++i) callers.push_back(start(manager->imapService(account)));
    std::vector<std::shared_ptr<IMAPService>> services;
    for (auto& caller : callers) services.push_back(finish(caller));
    for (const auto& service : services) EXPECT_EQ(service, services.front());
    EXPECT_EQ(openConnections("alice"), 1);
    EXPECT_EQ(run(manager->imapService(account)), services.front()) << "the healthy cached service is returned";
    EXPECT_NO_THROW(run(services.front()->selectMailbox("INBOX")));
    EXPECT_EQ(openConnections("alice"), 1);
}

TEST_F(EmailAccountManagerTest, ADeadCachedSessionIsReplaced) {
    const auto first = run(manager->imapService(account));
    const auto kicked = varek::testkit::runCommand({"doveadm", "-c", sharedDovecot().configPath(), "kick", "alice"});
    ASSERT_EQ(kicked.exitStatus, 0) << kicked.output;
    ASSERT_TRUE(varek::testing::waitUntil([] { return openConnections("alice") == 0; }));
    ASSERT_TRUE(varek::testing::waitUntil([&] {
        return !run(run(first->connectionState()).server->perform([](ostrel::imap::IMAPServer& s) {
            return [](ostrel::imap::IMAPServer* server) -> asio::awaitable<bool> {
                co_return server->isConnected();
            }(&s);
        }));
    }));
    const auto second = run(manager->imapService(account));
    EXPECT_NE(second, first);
    EXPECT_FALSE(run(first->connectionState()).isConnected);
    EXPECT_NO_THROW(run(second->listMailboxes()));
}

TEST_F(EmailAccountManagerTest, AFailedAttemptFailsEveryWaiterAlikeAndIsNotKept) {
    auto refused = makeManager(passwordResolver("wrong"));
    auto first = start(refused->imapService(account));
    auto second = start(refused->imapService(account));
    for (auto* caller : {&first, &second}) {
        try {
            finish(*caller);
            ADD_FAILURE() << "a wrong password signed in";
        } catch (const VarekError& error) {
            EXPECT_EQ(error.code(), VarekError::Code::invalidCredentials);
        }
    }
    EXPECT_TRUE(varek::testing::waitUntil([] { return openConnections("alice") == 0; }))
        << "the half-made service is disconnected";
    // A new request makes a new attempt rather than replaying the failure.
    EXPECT_THROW(run(refused->imapService(account)), VarekError);
}

TEST_F(EmailAccountManagerTest, DisconnectingAnAccountWhileItConnectsFailsTheWaitersAndCachesNothing) {
    auto blocked = std::make_shared<BlockedResolver>();
    auto operations = EmailAccountConnectionOperations::standard();
    operations.connectIMAP = [blocked](std::shared_ptr<IMAPService> service) {
        blocked->connected = service;
        return service->connect();
    };
    auto stalled = EmailAccountManager::create(network().executor(), pinsFor(sharedDovecot().caCertPath()),
                                               [blocked](EmailAccountSnapshot) { return blockUntilCancelled(blocked); },
                                               operations);
    auto first = start(stalled->imapService(account));
    auto second = start(stalled->imapService(account));
    ASSERT_TRUE(varek::testing::waitUntilSignalled([&] { return blocked->entered.load() == 1; }));
    const auto halfMade = blocked->connected.lock();
    ASSERT_TRUE(halfMade);
    EXPECT_TRUE(run(halfMade->connectionState()).isConnected);

    run(stalled->disconnectAccount(account.id));
    for (auto* caller : {&first, &second}) {
        try {
            finish(*caller);
            ADD_FAILURE() << "a waiter got a service";
        } catch (const varek::foundation::CancellationError&) {
        } catch (const AccountConnectionLifecycleError&) {
        }
    }
    EXPECT_EQ(blocked->entered.load(), 1) << "both callers joined one attempt";
    EXPECT_FALSE(run(halfMade->connectionState()).isConnected) << "the half-made service is disconnected";
}

TEST_F(EmailAccountManagerTest, DisconnectAccountReachesCachedAndLiveTransientServicesOnly) {
    const auto cached = run(manager->imapService(account));
    const auto transient = run(manager->transientIMAPService(account));
    auto released = run(manager->transientIMAPService(account));
    EXPECT_NE(transient, cached);
    EXPECT_EQ(run(manager->imapService(account)), cached) << "a transient service is never handed out as cached";
    ASSERT_TRUE(varek::testing::waitUntil([] { return openConnections("alice") == 3; }));
    // Its caller let it go without disconnecting it; the manager only held it weakly.
    std::weak_ptr<IMAPService> releasedReference = released;
    released.reset();
    EXPECT_TRUE(releasedReference.expired());

    run(manager->disconnectAccount(account.id));
    EXPECT_FALSE(run(cached->connectionState()).isConnected);
    EXPECT_FALSE(run(transient->connectionState()).isConnected);
    // The account starts over with a fresh service.
    const auto fresh = run(manager->imapService(account));
    EXPECT_NE(fresh, cached);
}

// The server takes the LOGIN and never answers it. A cancelled caller stops
// waiting at once; the attempt goes on for the caller still waiting, and
// ending the account's connections ends it too.
TEST(EmailAccountManagerScripted, ACancelledCallerStopsWaitingForASignInThatIsNeverAnswered) {
    varek::testkit::ImapScriptServer server({{"S:* OK [CAPABILITY IMAP4rev1 IDLE] scripted", "C:LOGIN", "HOLD"}});
    EmailAccountSnapshot account;
    account.id = varek::store::Uuid::random();
    account.username = "user";
    account.imapHost = server.host();
    account.imapPort = server.port();
    account.imapUseImplicitTLS = true;
    auto manager =
        EmailAccountManager::create(network().executor(), pinsFor(server.caCertPath()), passwordResolver("secret"));
    auto leaving = start(manager->imapService(account));
    auto staying = start(manager->imapService(account));
    ASSERT_TRUE(varek::testing::waitUntil([&] { return server.sawCommand("LOGIN"); }));

    leaving.cancel();
    EXPECT_THROW(finish(leaving), varek::foundation::CancellationError);
    EXPECT_FALSE(staying.isDone()) << "the sign-in ended first, so the cancelled caller waited for it";

    run(manager->disconnectAccount(account.id));
    // Cancelled or cut off, whichever reaches the sign-in first.
    ASSERT_TRUE(varek::testing::waitForTask(staying, std::chrono::seconds(90))) << "the attempt outlived its account";
    EXPECT_THROW(staying.result(), std::exception) << "a sign-in that was never answered gave a service";
    const auto lines = server.clientLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find(" LOGIN ") != std::string::npos; }),
              1)
        << "both callers joined one attempt";
}

TEST(EmailAccountManagerLimits, LiteralLimitFromTheAccountSetting) {
    const struct {
        std::optional<std::int64_t> megabytes;
        std::optional<std::int64_t> bytes;
    } cases[] = {
        {std::nullopt, std::nullopt}, {0, std::nullopt},           {-5, std::nullopt},
        {1, 1'048'576},               {100, 104'857'600},          {101, 104'857'600},
        {std::int64_t{1} << 50, 104'857'600}, {(std::int64_t{1} << 43) - 1, 104'857'600},
    };
    for (const auto& c : cases) {
        EmailAccountSnapshot account;
        account.imapResponseLiteralLimitMB = c.megabytes;
        EXPECT_EQ(EmailAccountManager::literalLimitBytes(account), c.bytes) << c.megabytes.value_or(-999);
    }
}

} // namespace
