#pragma once
// What the sync tests share: a store on disk with its view context on a
// one-thread "main" executor, the engine over it, and rows seeded in bulk.
// View-context work runs on that executor through onMain().
#include "varek/foundation/BlockingPool.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/platform/SecretServiceKeychain.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/accounts/OAuthCredentialResolutionGate.h"
#include "varek/services/accounts/SynchronizableSecretStore.h"
#include "varek/services/accounts/SynchronizableSecretsController.h"
#include "varek/services/sync/SyncEngine.h"
#include "varek/services/sync/SyncEventChannel.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"

#include "../imap/ImapServiceTestSupport.h"
#include "support/TempDir.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace varek::services::testing {

// A Dovecot of the sync tests alone, so that an account's mailbox list holds
// only what they put there.
testkit::DovecotServer& accountSyncDovecot();

// The keychain of the sync tests, in the kit's Secret Service, with its
// synchronisation preferences in a folder of its own.
struct SyncTestKeychain {
    testkit::TempDir folder;
    std::shared_ptr<SynchronizedCollectionSecretStore> synchronized =
        std::make_shared<SynchronizedCollectionSecretStore>(std::make_shared<platform::SecretServiceKeychain>(
            "com.tl7-kobalt.varek.test.synchronized", "Varek sync test"));
    std::shared_ptr<UserDefaultsKeychainSynchronizationPreferences> preferences =
        std::make_shared<UserDefaultsKeychainSynchronizationPreferences>(
            std::make_shared<platform::UserDefaults>(folder / "defaults.json"));
    KeychainService service{std::make_shared<platform::SecretServiceKeychain>("com.tl7-kobalt.varek.test.local"),
                            std::make_shared<SynchronizableSecretsController>(synchronized, preferences),
                            [] { return false; }};
};

// A connection that passes every call on to `inner`; a test overrides the
// calls it disturbs or watches.
struct ForwardingSyncService : MailboxSyncServicing {
    explicit ForwardingSyncService(std::shared_ptr<MailboxSyncServicing> inner) : inner(std::move(inner)) {}
    asio::awaitable<IMAPMailboxInfo> selectMailbox(IMAPMailboxAddress path) override {
        return inner->selectMailbox(std::move(path));
    }
    asio::awaitable<std::vector<IMAPMessageHeader>> fetchRecentHeaders(IMAPMailboxAddress path, IMAPMailboxInfo info,
                                                                       std::int64_t limit) override {
        return inner->fetchRecentHeaders(std::move(path), std::move(info), limit);
    }
    asio::awaitable<std::vector<IMAPMessageHeader>> fetchHeadersInUIDRange(IMAPMailboxAddress path, std::uint32_t lower,
                                                                           std::uint32_t upper) override {
        return inner->fetchHeadersInUIDRange(std::move(path), lower, upper);
    }
    asio::awaitable<std::set<std::uint32_t>> searchAllUIDs(IMAPMailboxAddress path) override {
        return inner->searchAllUIDs(std::move(path));
    }
    asio::awaitable<std::vector<IMAPMailboxInfo>> listMailboxes() override { return inner->listMailboxes(); }
    asio::awaitable<bool> refreshCapabilities() override { return inner->refreshCapabilities(); }
    asio::awaitable<void> disconnect() override { return inner->disconnect(); }

    std::shared_ptr<MailboxSyncServicing> inner;
};

// Reads a coordinator's events on the main executor as the runtime does,
// handing each to `take` there, until it goes; each event taken wakes the
// waits on this process's state. Make and destroy it on the main executor.
class SyncEventReader {
public:
    SyncEventReader(asio::any_io_executor mainExecutor, std::shared_ptr<SyncEventChannel> events,
                    std::function<void(const SyncEvent&)> take)
        : events_(std::move(events)) {
        events_->attach();
        task_.emplace(foundation::spawnTask(
            std::move(mainExecutor),
            [](std::shared_ptr<SyncEventChannel> events,
               std::function<void(const SyncEvent&)> take) -> asio::awaitable<void> {
                for (;;) {
                    take(co_await events->receive());
                    varek::testing::notifyWaiters();
                }
            }(events_, std::move(take)),
            nullptr));
    }
    ~SyncEventReader() {
        events_->detach();
        task_->cancel();
    }
    SyncEventReader(const SyncEventReader&) = delete;
    SyncEventReader& operator=(const SyncEventReader&) = delete;

private:
    std::shared_ptr<SyncEventChannel> events_;
    std::optional<foundation::Task<void>> task_;
};

class SyncStoreTest : public ::testing::Test {
protected:
    SyncStoreTest();
    ~SyncStoreTest() override;

    // Runs `work` as a task on the main executor and returns its result.
    template <typename T>
    T onMainAwait(asio::awaitable<T> work) {
        return finish(foundation::spawnTask(main_.executor(), std::move(work), nullptr));
    }
    template <typename F>
    auto onMain(F function) -> decltype(function()) {
        return onMainAwait(callOnMain(std::move(function)));
    }

    std::unique_ptr<SyncEngine> makeEngine(std::shared_ptr<SyncConnectionPooling> pool,
                                           MailboxSyncApplyTestHooks hooks = {});

    // Saved rows in the view context (call on main).
    model::EmailAccount addAccount(const testkit::DovecotServer& server, const std::string& login);
    model::Mailbox addMailbox(const model::EmailAccount& account, const std::string& path,
                              const std::string& role = "other");
    // `count` saved messages with UIDs from `firstUID`, written on a context
    // of their own (any thread).
    void seedStoredMessages(store::ObjectId mailbox, int count, std::int64_t firstUID = 1);
    std::int64_t storedMessageCount(store::ObjectId mailbox);

    // Commit callbacks record what they were told.
    std::vector<std::vector<store::Uuid>> listCommits();
    std::vector<std::vector<store::Uuid>> deletionCommits();
    SyncEngine::CommitCallback recordDeletions();

    std::filesystem::path directory_;
    foundation::BlockingPool main_{1};
    foundation::BlockingPool blocking_{2};
    OAuthCredentialResolutionGate oauthGate_;
    std::shared_ptr<store::PersistentStore> store_;
    std::shared_ptr<store::ObjectContext> view_;
    std::mutex commitsLock_;
    std::vector<std::vector<store::Uuid>> listCommits_;
    std::vector<std::vector<store::Uuid>> deletionCommits_;

private:
    template <typename F>
    static asio::awaitable<decltype(std::declval<F&>()())> callOnMain(F function) {
        co_return function();
    }
};

} // namespace varek::services::testing
