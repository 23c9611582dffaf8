// The IDLE-or-poll choice per account: a server without IDLE is polled
// (through a Dovecot that announces no IDLE), a server with IDLE hands the
// INBOX to the IDLE manager (a stand-in here, recording what it is asked)
// and falls back to polling when that fails; every mode change is reported
// once.
#include "varek/services/sync/SyncIdleMonitor.h"

#include "varek/platform/SecretServiceKeychain.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/accounts/SynchronizableSecretStore.h"
#include "varek/services/accounts/SynchronizableSecretsController.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/sync/IMAPConnectionPool.h"

#include "SyncTestSupport.h"
#include "support/TempDir.h"

#include <atomic>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;
using model::AccountMonitoringMode;

namespace {

testkit::DovecotServer& dovecotWithoutIdle() {
    static testkit::DovecotServer server;
    static const bool started = [] {
        testkit::DovecotServer::Variant variant;
        variant.imapCapability = "IMAP4rev1 SASL-IR LITERAL+ ID ENABLE NAMESPACE UIDPLUS MOVE SPECIAL-USE";
        server.start({}, variant);
        return true;
    }();
    (void)started;
    return server;
}

class IdleManagerStandIn final : public IMAPIdleManaging {
public:
    asio::awaitable<void> startMonitoring(store::Uuid accountID, IMAPMailboxAddress mailbox, std::string, std::int64_t,
                                          bool, AuthenticationProvider) override {
        if (failStart) throw std::runtime_error("the IDLE connection could not be started");
        started.emplace_back(accountID, mailbox);
        active.push_back(accountID);
        co_return;
    }
    asio::awaitable<void> stopMonitoring(store::Uuid accountID) override {
        stopped.push_back(accountID);
        std::erase(active, accountID);
        co_return;
    }
    std::vector<store::Uuid> activeConnections() const override { return active; }
    std::vector<store::Uuid> idleTasks() const override { return active; }

    bool failStart = false;
    std::vector<std::pair<store::Uuid, IMAPMailboxAddress>> started;
    std::vector<store::Uuid> stopped;
    std::vector<store::Uuid> active;
};

asio::awaitable<AccountAuthentication> password(std::string username, std::string secret) {
    co_return AccountAuthentication::password({std::move(username), std::move(secret)});
}

class SyncIdleMonitorTest : public SyncStoreTest {
protected:
    std::unique_ptr<SyncIdleMonitor> makeMonitor(const testkit::DovecotServer& server) {
        manager = EmailAccountManager::create(network().executor(), pinsFor(server.caCertPath()),
                                              [secret = server.user("alice").password](model::EmailAccountSnapshot a) {
                                                  return password(a.username, secret);
                                              });
        auto monitor = std::make_unique<SyncIdleMonitor>(
            main_.executor(), idle, std::make_shared<IMAPConnectionPool>(manager), keychain, blocking_, oauthGate_);
        monitor->onMonitoringModeChange = [this](store::Uuid account, AccountMonitoringMode mode) {
            std::lock_guard lock(reportsLock);
            reports.emplace_back(account, mode);
        };
        return monitor;
    }
    void TearDown() override {
        if (monitor) onMainAwait(monitor->stopAll());
        for (const auto& id : accounts)
            if (manager) run(manager->disconnectAccount(id));
    }

    // An account of `server` with an INBOX row whose role is `inboxRole`,
    // listed by the server as `serverName`.
    store::Uuid account(const testkit::DovecotServer& server, const std::string& inboxRole = "inbox",
                        std::optional<std::string> serverName = std::nullopt) {
        auto id = onMain([&] {
            auto row = addAccount(server, "alice");
            addMailbox(row, "INBOX", inboxRole).setServerName(serverName);
            view_->save();
            return row.id();
        });
        accounts.push_back(id);
        return id;
    }

    void startMonitoring(const store::Uuid& id, std::chrono::duration<double> interval) {
        onMainAwait([](SyncIdleMonitor& monitor, store::ObjectContext& view, store::Uuid id,
                       std::chrono::duration<double> interval, std::atomic<int>* polls) -> asio::awaitable<void> {
            auto rows = view.fetch(store::FetchRequest("EmailAccount", store::Predicate::equal("id", id)));
            co_await monitor.startMonitoring(model::EmailAccount(*rows.front()), interval,
                                             [polls](store::Uuid) -> asio::awaitable<void> {
                                                 ++*polls;
                                                 varek::testing::notifyWaiters();
                                                 co_return;
                                             });
        }(*monitor, *view_, id, interval, &polls));
    }

    AccountMonitoringMode modeOf(const store::Uuid& id) {
        return onMain([&] { return monitor->monitoringMode(id); });
    }
    std::vector<std::pair<store::Uuid, AccountMonitoringMode>> reported() {
        std::lock_guard lock(reportsLock);
        return reports;
    }

    SyncTestKeychain testKeychain;
    KeychainService& keychain = testKeychain.service;
    std::shared_ptr<IdleManagerStandIn> idle = std::make_shared<IdleManagerStandIn>();
    std::shared_ptr<EmailAccountManager> manager;
    std::unique_ptr<SyncIdleMonitor> monitor;
    std::vector<store::Uuid> accounts;
    std::atomic<int> polls{0};
    std::mutex reportsLock;
    std::vector<std::pair<store::Uuid, AccountMonitoringMode>> reports;
};

TEST_F(SyncIdleMonitorTest, AServerWithoutIdleIsPolledAfterEachInterval) {
    monitor = makeMonitor(dovecotWithoutIdle());
    const auto id = account(dovecotWithoutIdle());
    startMonitoring(id, std::chrono::milliseconds(20));
    EXPECT_EQ(modeOf(id), AccountMonitoringMode::polling);
    EXPECT_TRUE(idle->started.empty());
    const auto snapshot = onMain([&] {
        return model::EmailAccount(
                   *view_->fetch(store::FetchRequest("EmailAccount", store::Predicate::equal("id", id))).front())
            .snapshot();
    });
    EXPECT_FALSE(run(run(manager->imapService(snapshot))->refreshCapabilities()))
        << "polling because the signed-in server lacks IDLE, not for want of a connection";
    EXPECT_TRUE(varek::testing::waitUntilSignalled([&] { return polls.load() >= 3; }, std::chrono::seconds(30)));

    onMain([&] {
        monitor->startPolling(
            id, [](store::Uuid) -> asio::awaitable<void> { co_return; }, std::chrono::seconds(1));
        monitor->stopPolling(id);
        return 0;
    });
    EXPECT_EQ(reported(), (std::vector<std::pair<store::Uuid, AccountMonitoringMode>>{
                              {id, AccountMonitoringMode::polling}, {id, AccountMonitoringMode::inactive}}))
        << "a second start of polling is no change; stopping without IDLE is inactive";
}

// The inbox goes by the name its server listed (here one that the path's
// encoding would not give back), or by its path when none is kept.
TEST_F(SyncIdleMonitorTest, AServerWithIdleHandsTheInboxToTheIdleManagerOrFallsBackToPolling) {
    const struct {
        bool failStart;
        std::optional<std::string> serverName;
    } cases[] = {{false, std::nullopt}, {false, std::string("inbox&Jjo")}, {true, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failStart);
        idle->failStart = c.failStart;
        idle->started.clear();
        monitor = makeMonitor(accountSyncDovecot());
        const auto id = account(accountSyncDovecot(), "inbox", c.serverName);
        startMonitoring(id, std::chrono::hours(1));
        EXPECT_EQ(modeOf(id), c.failStart ? AccountMonitoringMode::polling : AccountMonitoringMode::idle);
        if (!c.failStart) {
            ASSERT_EQ(idle->started.size(), 1u);
            EXPECT_EQ(idle->started.front(), std::make_pair(id, IMAPMailboxAddress("INBOX", c.serverName)));
        }
        onMainAwait(monitor->stopAll());
    }
}

TEST_F(SyncIdleMonitorTest, WithoutAnInboxRoleNothingIsWatched) {
    monitor = makeMonitor(accountSyncDovecot());
    const auto id = account(accountSyncDovecot(), "INBOX"); // a raw value of no role
    startMonitoring(id, std::chrono::milliseconds(20));
    EXPECT_EQ(modeOf(id), AccountMonitoringMode::inactive);
    EXPECT_TRUE(idle->started.empty());
}

TEST_F(SyncIdleMonitorTest, StopAllReportsOnlyAccountsThatWereWatched) {
    monitor = makeMonitor(accountSyncDovecot());
    const auto watched = account(accountSyncDovecot());
    startMonitoring(watched, std::chrono::hours(1));
    const auto polled = store::Uuid::random();
    const auto quiet = store::Uuid::random();
    onMain([&] {
        monitor->startPolling(
            polled, [](store::Uuid) -> asio::awaitable<void> { co_return; }, std::chrono::hours(1));
        monitor->setMonitoringMode(AccountMonitoringMode::inactive, quiet);
        return 0;
    });
    const auto before = reported().size();
    onMainAwait(monitor->stopAll());
    const auto all = reported();
    const std::vector<std::pair<store::Uuid, AccountMonitoringMode>> after(all.begin() + before, all.end());
    EXPECT_EQ(after.size(), 2u);
    for (const auto& [id, mode] : after) {
        EXPECT_EQ(mode, AccountMonitoringMode::inactive);
        EXPECT_NE(id, quiet);
    }
    EXPECT_EQ(idle->stopped, std::vector<store::Uuid>{watched});
}

} // namespace
