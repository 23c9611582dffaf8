#include "varek/services/accounts/KeychainSynchronizationCoordinator.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/Task.h"
#include "varek/platform/LaunchEnvironment.h"

#include "CredentialStoreFixture.h"
#include "SynchronizedRecordSamples.h"

#include <mutex>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;
using foundation::CancellationError;

namespace {

// The key vault is not part of this suite: this one records what the
// coordinator asks of it, can fail on cue, and can hold a restoration until
// the test lets it go.
class RecordingVault : public crypto::GeneratedKeySynchronizationOperating {
public:
    asio::awaitable<std::vector<crypto::SynchronizedOpenPGPKeyBackup>> synchronizedKeyBackups() override {
        record("backups");
        if (failBackups) {
            throw std::runtime_error("Unable to unlock the OpenPGP key vault.");
        }
        co_return backups;
    }

    asio::awaitable<void> restoreSynchronizedKeys() override {
        record("restore");
        if (holdRestore) {
            co_await hold.acquire();
            hold.release();
        }
        if (nestedCall) {
            auto* coordinator = std::exchange(nestedCall, nullptr);
            co_await coordinator->applyVaultSynchronization();
        }
        if (failRestore) {
            throw std::runtime_error("The synchronized OpenPGP key could not be restored");
        }
    }

    std::vector<std::string> journal() {
        std::lock_guard lock(mutex_);
        return journal_;
    }

    std::vector<crypto::SynchronizedOpenPGPKeyBackup> backups;
    bool failBackups = false;
    bool failRestore = false;
    bool holdRestore = false;
    KeychainSynchronizationCoordinator* nestedCall = nullptr;
    foundation::ReentrantAsyncFIFOOperationGate hold;

private:
    void record(std::string entry) {
        std::lock_guard lock(mutex_);
        journal_.push_back(std::move(entry));
    }
    std::mutex mutex_;
    std::vector<std::string> journal_;
};

class KeychainSynchronizationCoordinatorTests : public CredentialStoreFixture {
protected:
    // The service belongs to the fixture; the coordinator only borrows it.
    std::shared_ptr<KeychainService> borrowedService{std::shared_ptr<KeychainService>(), &service};
    std::shared_ptr<RecordingVault> vault = std::make_shared<RecordingVault>();
    foundation::BlockingPool pool{1};
    KeychainSynchronizationCoordinator coordinator{borrowedService, vault, pool};
    foundation::HeadlessMainExecutor main;

    template <typename T>
    foundation::Task<T> start(asio::awaitable<T> operation) {
        return foundation::spawnTask(main.executor(), std::move(operation));
    }

    template <typename T>
    void finish(const foundation::Task<T>& task) {
        ASSERT_TRUE(main.runUntil([&] { return task.isDone(); }));
    }

    // Runs what is ready on the main loop until nothing is left to run.
    void settle() {
        main.context().restart();
        while (main.context().poll() > 0) {}
    }

    std::exception_ptr run(asio::awaitable<void> operation) {
        auto task = start(std::move(operation));
        finish(task);
        try {
            task.result();
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }
};

TEST_F(KeychainSynchronizationCoordinatorTests, SwitchesOnWithTheVaultsBackupsAndOffAfterRestoringKeys) {
    service.saveCredentials({"ada", "pw"}, accountA);
    vault->backups = {backupSample(fingerprintA)};
    EXPECT_FALSE(coordinator.isEnabled());
    ASSERT_EQ(run(coordinator.synchronize({descriptorSample(accountA)})), nullptr);
    EXPECT_TRUE(coordinator.isEnabled());
    EXPECT_EQ(synchronized->allItems().size(), 3u);
    EXPECT_EQ(service.synchronizedAccountDescriptors(), std::vector{descriptorSample(accountA)});
    EXPECT_EQ(vault->journal(), (std::vector<std::string>{"backups", "restore"}));

    ASSERT_EQ(run(coordinator.applyVaultSynchronization()), nullptr);
    ASSERT_EQ(run(coordinator.disable()), nullptr);
    EXPECT_FALSE(coordinator.isEnabled());
    EXPECT_TRUE(synchronized->allItems().empty());
    EXPECT_EQ(vault->journal(), (std::vector<std::string>{"backups", "restore", "restore", "restore"}));

    // A vault without generated keys still publishes the rest.
    vault->backups.clear();
    ASSERT_EQ(run(coordinator.synchronize({})), nullptr);
    EXPECT_EQ(synchronized->allItems().size(), 1u);
    EXPECT_TRUE(coordinator.isEnabled());
}

TEST_F(KeychainSynchronizationCoordinatorTests, VaultFailuresPassOnAndLeaveTheSwitchWhereTheyFoundIt) {
    service.saveCredentials({"ada", "pw"}, accountA);
    vault->failBackups = true;
    EXPECT_THROW(std::rethrow_exception(run(coordinator.synchronize({descriptorSample(accountA)}))),
                 std::runtime_error);
    EXPECT_FALSE(coordinator.isEnabled());
    EXPECT_TRUE(synchronized->allItems().empty());

    // Keys brought in after switching on may fail; the switch stays on.
    vault->failBackups = false;
    vault->failRestore = true;
    EXPECT_NE(run(coordinator.synchronize({descriptorSample(accountA)})), nullptr);
    EXPECT_TRUE(coordinator.isEnabled());

    // Switching off stops before anything is deleted.
    const auto before = synchronized->allItems();
    EXPECT_NE(run(coordinator.disable()), nullptr);
    EXPECT_TRUE(coordinator.isEnabled());
    EXPECT_EQ(synchronized->allItems(), before);

    // A keychain failure passes on as well.
    vault->failRestore = false;
    ASSERT_TRUE(testkit::secretServiceControl("lock", synchronizedLabel));
    EXPECT_NE(run(coordinator.disable()), nullptr);
    ASSERT_TRUE(testkit::secretServiceControl("unlock", synchronizedLabel));
    EXPECT_TRUE(coordinator.isEnabled());
}

TEST_F(KeychainSynchronizationCoordinatorTests, OperationsTakeTurnsAndACancelledWaiterChangesNothing) {
    service.saveCredentials({"ada", "pw"}, accountA);
    ASSERT_EQ(run(coordinator.synchronize({descriptorSample(accountA)})), nullptr);
    auto holding = start(vault->hold.acquire());
    finish(holding);
    vault->holdRestore = true;

    auto disabling = start(coordinator.disable());
    auto synchronizing = start(coordinator.synchronize({descriptorSample(accountB, "Bea")}));
    auto applying = start(coordinator.applyVaultSynchronization());
    settle();
    // The disabling holds the gate inside the vault; the others wait for it.
    EXPECT_EQ(vault->journal(), (std::vector<std::string>{"backups", "restore", "restore"}));
    applying.cancel();
    finish(applying);
    EXPECT_THROW(applying.result(), CancellationError);

    vault->holdRestore = false;
    vault->hold.release();
    finish(disabling);
    finish(synchronizing);
    EXPECT_NO_THROW(disabling.result());
    EXPECT_NO_THROW(synchronizing.result());
    EXPECT_EQ(vault->journal(), (std::vector<std::string>{"backups", "restore", "restore", "backups", "restore"}));
    EXPECT_TRUE(coordinator.isEnabled());
    EXPECT_EQ(service.synchronizedAccountDescriptors(), std::vector{descriptorSample(accountB, "Bea")});
}

TEST_F(KeychainSynchronizationCoordinatorTests, ANestedCallRunsAtOnce) {
    vault->nestedCall = &coordinator;
    ASSERT_EQ(run(coordinator.applyVaultSynchronization()), nullptr);
    EXPECT_EQ(vault->journal(), (std::vector<std::string>{"restore", "restore"}));
}

TEST_F(KeychainSynchronizationCoordinatorTests, IsOffInUITestRunsWhateverThePreference) {
    setSynchronization(true);
    EXPECT_TRUE(coordinator.isEnabled());
    platform::LaunchEnvironment::setProcessArguments({"varek", "--ui-testing"});
    EXPECT_FALSE(coordinator.isEnabled());
    platform::LaunchEnvironment::setProcessArguments({"tests_services"});
}

} // namespace
