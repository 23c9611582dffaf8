#pragma once
// A coordinator wired as the application wires it, over a Dovecot of its own
// (so that the mail it delivers reaches no other test): the real account
// manager, connection pool, IDLE manager and IDLE-or-poll monitor, with the
// accounts' passwords in the test keychain, on the sync tests' main executor.
#include "varek/foundation/MainExecutor.h"
#include "varek/platform/SecretServiceKeychain.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/accounts/SynchronizableSecretStore.h"
#include "varek/services/accounts/SynchronizableSecretsController.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/imap/IMAPIdleManager.h"
#include "varek/services/sync/IMAPConnectionPool.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/services/sync/SyncIdleMonitor.h"

#include "SyncTestSupport.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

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

class SyncCoordinatorDovecotTest : public SyncStoreTest {
protected:
    SyncCoordinatorDovecotTest() {
        foundation::MainExecutor::install(main_.executor());
        auto& server = coordinatorDovecot();
        manager = EmailAccountManager::create(
            network().executor(), pinsFor(server.caCertPath()),
            [&server](model::EmailAccountSnapshot account) { return passwordOf(server, account.username); });
        pool = std::make_shared<IMAPConnectionPool>(manager);
        idleManager =
            onMain([&] { return IMAPIdleManager::create(network().executor(), pinsFor(server.caCertPath())); });
        monitor = std::make_shared<SyncIdleMonitor>(main_.executor(), IMAPIdleManaging::forManager(idleManager), pool,
                                                    keychain, blocking_);
        coordinator = onMain([&] {
            SyncCoordinator::Dependencies dependencies;
            dependencies.accountManager = manager;
            dependencies.connectionPool = pool;
            dependencies.idleMonitor = monitor;
            dependencies.blockingPool = &blocking_;
            dependencies.mainExecutor = main_.executor();
            auto made = SyncCoordinator::create(std::move(dependencies));
            made->configure(view_);
            made->onNewMessageDetails.set(
                [this](const model::EmailAccount& account, const std::vector<model::Message>& messages) {
                    std::lock_guard lock(recordLock);
                    for (const auto& message : messages)
                        announced.emplace_back(account.id(), message.subject());
                });
            made->onAccountSyncActivity.set(
                [this](store::Uuid account, model::MailActivityOutcome outcome, model::MailActivityCode) {
                    std::lock_guard lock(recordLock);
                    activities.emplace_back(account, outcome);
                });
            return made;
        });
    }

    ~SyncCoordinatorDovecotTest() override {
        onMainAwait(coordinator->stopIdleMonitoring());
        for (const auto& id : accountIDs)
            run(manager->disconnectAccount(id));
        onMain([&] {
            coordinator.reset();
            return 0;
        });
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

    std::vector<std::pair<store::Uuid, std::string>> announcements() {
        std::lock_guard lock(recordLock);
        return announced;
    }
    std::vector<std::pair<store::Uuid, model::MailActivityOutcome>> activityOf() {
        std::lock_guard lock(recordLock);
        return activities;
    }

    testkit::TempDir folder;
    std::shared_ptr<SynchronizedCollectionSecretStore> synchronized =
        std::make_shared<SynchronizedCollectionSecretStore>(std::make_shared<platform::SecretServiceKeychain>(
            "com.tl7-kobalt.varek.test.synchronized", "Varek coordinator test"));
    std::shared_ptr<UserDefaultsKeychainSynchronizationPreferences> preferences =
        std::make_shared<UserDefaultsKeychainSynchronizationPreferences>(
            std::make_shared<platform::UserDefaults>(folder / "defaults.json"));
    KeychainService keychain{std::make_shared<platform::SecretServiceKeychain>("com.tl7-kobalt.varek.test.local"),
                             std::make_shared<SynchronizableSecretsController>(synchronized, preferences),
                             [] { return false; }};
    std::shared_ptr<EmailAccountManager> manager;
    std::shared_ptr<IMAPConnectionPool> pool;
    std::shared_ptr<IMAPIdleManager> idleManager;
    std::shared_ptr<SyncIdleMonitor> monitor;
    std::shared_ptr<SyncCoordinator> coordinator;
    std::vector<store::Uuid> accountIDs;
    std::mutex recordLock;
    std::vector<std::pair<store::Uuid, std::string>> announced;
    std::vector<std::pair<store::Uuid, model::MailActivityOutcome>> activities;
};

} // namespace varek::services::testing
