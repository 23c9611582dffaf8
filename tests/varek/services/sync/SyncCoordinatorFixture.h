#pragma once
// A coordinator wired as the application wires it, over a Dovecot of its own
// (so that the mail it delivers reaches no other test): the real account
// manager, connection pool, IDLE manager and IDLE-or-poll monitor, with the
// accounts' passwords in the test keychain, on the sync tests' main executor.
#include "varek/foundation/MainExecutor.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/imap/IMAPIdleManager.h"
#include "varek/services/runtime/SyncServices.h"
#include "varek/services/sync/IMAPConnectionPool.h"
#include "varek/services/sync/SyncIdleMonitor.h"

#include "SyncTestSupport.h"
#include "support/WaitUntil.h"

#include <atomic>
#include <mutex>

namespace varek::services::testing {

inline testkit::DovecotServer& coordinatorDovecot() {
    static testkit::DovecotServer server;
    static const bool started = (server.start(), true);
    (void)started;
    return server;
}

inline std::string plainMessage(const std::string& subject) {
    return "From: sender@varek.test\r\nTo: alice@varek.test\r\nSubject: " + subject + "\r\nMessage-ID: <" +
           store::Uuid::random().toString() + "@varek.test>\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\nBody of " +
           subject + "\r\n";
}

// The real pool, except that the selection of one chosen mailbox fails, for
// a mailbox fault Dovecot will not produce on demand.
class SelectFailingPool final : public SyncConnectionPooling {
public:
    explicit SelectFailingPool(std::shared_ptr<IMAPConnectionPool> pool) : pool_(std::move(pool)) {}

    asio::awaitable<std::shared_ptr<MailboxSyncServicing>>
    cachedConnection(model::EmailAccountSnapshot account) override {
        co_return co_await pool_->cachedConnection(std::move(account));
    }
    asio::awaitable<std::shared_ptr<MailboxSyncServicing>>
    transientConnection(model::EmailAccountSnapshot account) override {
        co_return std::make_shared<Failing>(co_await pool_->transientConnection(std::move(account)), this);
    }

    std::string failSelectOf;

private:
    struct Failing final : ForwardingSyncService {
        Failing(std::shared_ptr<MailboxSyncServicing> inner, SelectFailingPool* pool)
            : ForwardingSyncService(std::move(inner)), pool(pool) {}
        asio::awaitable<IMAPMailboxInfo> selectMailbox(IMAPMailboxAddress path) override {
            if (path.path == pool->failSelectOf) throw std::runtime_error("NO [SERVERBUG] select refused");
            return inner->selectMailbox(std::move(path));
        }
        SelectFailingPool* pool;
    };

    std::shared_ptr<IMAPConnectionPool> pool_;
};

class SyncCoordinatorDovecotTest : public SyncStoreTest {
protected:
    SyncCoordinatorDovecotTest() {
        foundation::MainExecutor::install(main_.executor());
        auto& server = coordinatorDovecot();
        manager = EmailAccountManager::create(
            network().executor(), pinsFor(server.caCertPath()),
            [&server, this](model::EmailAccountSnapshot account) {
                ++signIns;
                return passwordOf(server, account.username);
            });
        pool = std::make_shared<SelectFailingPool>(std::make_shared<IMAPConnectionPool>(manager));
        idleManager =
            onMain([&] { return IMAPIdleManager::create(network().executor(), pinsFor(server.caCertPath())); });
        monitor = std::make_shared<SyncIdleMonitor>(main_.executor(), IMAPIdleManaging::forManager(idleManager), pool,
                                                    keychain, blocking_, oauthGate_);
        coordinator = onMain([&] {
            SyncCoordinator::Dependencies dependencies;
            dependencies.accountManager = manager;
            dependencies.connectionPool = pool;
            dependencies.idleMonitor = monitor;
            dependencies.blockingPool = &blocking_;
            dependencies.mainExecutor = main_.executor();
            auto made = makeSyncServices(std::move(dependencies));
            made->configure(view_);
            eventReader = std::make_unique<SyncEventReader>(main_.executor(), made->events(),
                                                            [this](const SyncEvent& event) { record(event); });
            return made;
        });
    }

    // As the runtime shuts down: monitoring stopped and the callbacks
    // cleared; then the coordinator is waited for until the work it started
    // has let go of it, so nothing outlives the store and the fixture.
    ~SyncCoordinatorDovecotTest() override {
        onMainAwait(coordinator->stopIdleMonitoring());
        std::weak_ptr<SyncCoordinator> released = coordinator;
        onMain([&] {
            eventReader.reset();
            coordinator.reset();
            return 0;
        });
        EXPECT_TRUE(varek::testing::waitUntil([&] { return released.expired(); }));
        for (const auto& id : accountIDs)
            run(manager->disconnectAccount(id));
        foundation::MainExecutor::uninstall();
    }

    static asio::awaitable<AccountAuthentication> passwordOf(const testkit::DovecotServer& server, std::string login) {
        std::string secret = "wrong";
        for (const auto& user : server.users())
            if (user.login == login) secret = user.password;
        co_return AccountAuthentication::password({std::move(login), std::move(secret)});
    }

    // An enabled account of `login` with the usual mailboxes, its password in
    // the keychain. `port` 0: the server's IMAPS port.
    store::Uuid mailAccount(const std::string& login, std::uint16_t port = 0) {
        auto& server = coordinatorDovecot();
        const auto id = onMain([&] {
            auto account = addAccount(server, login);
            if (port != 0) {
                account.setImapPort(port);
                view_->save();
            }
            addMailbox(account, "INBOX", "inbox");
            return account.id();
        });
        keychain.saveCredentials({login, server.user(login).password}, id);
        accountIDs.push_back(id);
        return id;
    }

    model::EmailAccount accountRow(const store::Uuid& id) {
        auto rows = view_->fetch(store::FetchRequest("EmailAccount", store::Predicate::equal("id", id)));
        return model::EmailAccount(*rows.at(0));
    }

    // syncAccount for the stored account (call off main).
    std::int64_t syncAccount(const store::Uuid& id, SyncMode mode) { return onMainAwait(syncAccountOnMain(id, mode)); }
    asio::awaitable<std::int64_t> syncAccountOnMain(store::Uuid id, SyncMode mode) {
        co_return co_await coordinator->syncAccount(accountRow(id), mode);
    }

    // Stored subjects of a mailbox (call off main).
    std::set<std::string> storedSubjects(const store::Uuid& account, const std::string& path) {
        return onMain([&] {
            std::set<std::string> subjects;
            if (auto mailbox = coordinator->fetchMailboxByPath(account, path))
                for (const auto& message : mailbox->messages())
                    subjects.insert(message.subject());
            return subjects;
        });
    }

    // Called on main for each event the reader takes.
    void record(const SyncEvent& event) {
        if (const auto* details = std::get_if<SyncEvent::NewMessageDetails>(&event.value)) {
            std::lock_guard lock(recordLock);
            for (const auto& message : details->messages)
                announced.emplace_back(details->account.id(), message.subject());
        } else if (const auto* activity = std::get_if<SyncEvent::AccountSyncActivity>(&event.value)) {
            {
                std::lock_guard lock(recordLock);
                activities.emplace_back(activity->accountID, activity->outcome);
            }
            if (onActivity) onActivity(activity->accountID, activity->outcome);
        }
    }
    // What the reader took, once it has taken everything sent so far.
    void drainEvents() {
        EXPECT_TRUE(varek::testing::waitUntilSignalled(
            [&] { return onMain([&] { return coordinator->events()->queuedCount() == 0; }); }));
    }
    std::vector<std::pair<store::Uuid, std::string>> announcements() {
        drainEvents();
        std::lock_guard lock(recordLock);
        return announced;
    }
    std::vector<std::pair<store::Uuid, model::MailActivityOutcome>> activityOf() {
        drainEvents();
        std::lock_guard lock(recordLock);
        return activities;
    }

    SyncTestKeychain testKeychain;
    KeychainService& keychain = testKeychain.service;
    // The account manager's sign-ins (IDLE signs in on its own).
    std::atomic<int> signIns{0};
    std::shared_ptr<EmailAccountManager> manager;
    std::shared_ptr<SelectFailingPool> pool;
    std::shared_ptr<IMAPIdleManager> idleManager;
    std::shared_ptr<SyncIdleMonitor> monitor;
    std::shared_ptr<SyncCoordinator> coordinator;
    std::vector<store::Uuid> accountIDs;
    std::mutex recordLock;
    std::vector<std::pair<store::Uuid, std::string>> announced;
    std::vector<std::pair<store::Uuid, model::MailActivityOutcome>> activities;
    // Runs on main after an activity is recorded.
    std::function<void(store::Uuid, model::MailActivityOutcome)> onActivity;
    std::unique_ptr<SyncEventReader> eventReader;
};

} // namespace varek::services::testing
