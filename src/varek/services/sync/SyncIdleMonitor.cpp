#include "varek/services/sync/SyncIdleMonitor.h"

#include "varek/foundation/CancellationError.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/services/imap/IMAPIdleManager.h"

#include <algorithm>

namespace varek::services {

namespace {

class IdleManagerRole final : public IMAPIdleManaging {
public:
    explicit IdleManagerRole(std::shared_ptr<IMAPIdleManager> manager) : manager_(std::move(manager)) {}

    asio::awaitable<void> startMonitoring(store::Uuid accountID, IMAPMailboxAddress mailbox, std::string host,
                                          std::int64_t port, bool implicitTLS,
                                          AuthenticationProvider authentication) override {
        co_await manager_->startMonitoring(accountID, std::move(mailbox), std::move(host), port, implicitTLS,
                                           std::move(authentication));
    }
    asio::awaitable<void> stopMonitoring(store::Uuid accountID) override {
        co_await manager_->stopMonitoring(accountID);
    }
    std::vector<store::Uuid> activeConnections() const override {
        std::vector<store::Uuid> accounts;
        for (const auto& [account, mailbox] : manager_->activeConnections.peek())
            accounts.push_back(account);
        return accounts;
    }
    std::vector<store::Uuid> idleTasks() const override { return manager_->idleTaskAccounts(); }
    std::shared_ptr<IMAPIdleEventStream> events() const override { return manager_->events(); }

private:
    std::shared_ptr<IMAPIdleManager> manager_;
};

} // namespace

std::shared_ptr<IMAPIdleManaging> IMAPIdleManaging::forManager(std::shared_ptr<IMAPIdleManager> manager) {
    return std::make_shared<IdleManagerRole>(std::move(manager));
}

using model::AccountMonitoringMode;

namespace {

asio::awaitable<bool> cancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// The account may have been disabled or deleted while the monitor waited.
bool isEnabled(const model::EmailAccount& account) {
    const auto& object = account.object();
    return object.context() != nullptr && !object.isDeleted() && account.isEnabled();
}

asio::awaitable<void> pollingLoop(std::chrono::duration<double> interval, SyncIdleMonitor::PollAction pollAction,
                                  store::Uuid accountID) {
    const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);
    for (;;) {
        if (co_await cancelled()) co_return;
        try {
            co_await foundation::sleepFor(step);
        } catch (const foundation::CancellationError&) {
            co_return;
        }
        if (co_await cancelled()) co_return;
        co_await pollAction(accountID);
    }
}

} // namespace

SyncIdleMonitor::SyncIdleMonitor(asio::any_io_executor mainExecutor, std::shared_ptr<IMAPIdleManaging> idleManager,
                                 std::shared_ptr<SyncConnectionPooling> connectionPool,
                                 KeychainServicing& keychainService, foundation::BlockingPool& blockingPool,
                                 OAuthCredentialResolutionGate& oauthGate)
    : mainExecutor_(std::move(mainExecutor)), idleManager_(std::move(idleManager)),
      connectionPool_(std::move(connectionPool)), keychainService_(keychainService), blockingPool_(blockingPool),
      oauthGate_(oauthGate) {}

SyncIdleMonitor::~SyncIdleMonitor() = default;

asio::awaitable<void> SyncIdleMonitor::startMonitoring(model::EmailAccount account,
                                                       std::chrono::duration<double> interval, PollAction pollAction) {
    const auto accountID = account.id();
    if (!isEnabled(account) || co_await cancelled()) {
        setMonitoringMode(AccountMonitoringMode::inactive, accountID);
        co_return;
    }
    std::optional<IMAPMailboxAddress> inbox;
    for (const auto& mailbox : account.mailboxes()) {
        if (mailbox.isLive() && model::mailboxTypeFromRawValue(mailbox.specialUseRaw()) == model::MailboxType::inbox) {
            inbox = IMAPMailboxAddress::of(mailbox);
            break;
        }
    }
    if (!inbox) {
        setMonitoringMode(AccountMonitoringMode::inactive, accountID);
        co_return;
    }
    const auto snapshot = account.snapshot();

    std::shared_ptr<MailboxSyncServicing> connection;
    try {
        connection = co_await connectionPool_->cachedConnection(snapshot);
    } catch (...) {}
    if (!connection) {
        if (isEnabled(account) && !co_await cancelled()) startPolling(accountID, std::move(pollAction), interval);
        co_return;
    }
    if (!isEnabled(account) || co_await cancelled()) co_return;
    const bool offersIdle = co_await connection->refreshCapabilities();
    connection.reset();
    if (!isEnabled(account) || co_await cancelled()) co_return;
    if (!offersIdle) {
        startPolling(accountID, std::move(pollAction), interval);
        co_return;
    }

    // The provider signs the IDLE connection in with the values read now,
    // through the same resolution as every other sign-in.
    auto& keychain = keychainService_;
    auto& pool = blockingPool_;
    auto& gate = oauthGate_;
    IMAPIdleManaging::AuthenticationProvider provider = [snapshot, &keychain, &pool, &gate] {
        return resolveIMAPAuthentication(snapshot, keychain, pool, gate);
    };
    bool started = false;
    try {
        co_await idleManager_->startMonitoring(accountID, *inbox, snapshot.imapHost, snapshot.imapPort,
                                               account.useSSL(), std::move(provider));
        started = true;
    } catch (...) {}
    if (started) {
        stopPolling(accountID);
        setMonitoringMode(AccountMonitoringMode::idle, accountID);
    } else if (isEnabled(account) && !co_await cancelled()) {
        startPolling(accountID, std::move(pollAction), interval);
    }
}

void SyncIdleMonitor::startPolling(store::Uuid accountID, PollAction pollAction,
                                   std::chrono::duration<double> interval) {
    if (pollingTasks_.contains(accountID)) return;
    pollingTasks_.emplace(
        accountID, foundation::spawnTask(mainExecutor_, pollingLoop(interval, std::move(pollAction), accountID)));
    setMonitoringMode(AccountMonitoringMode::polling, accountID);
}

void SyncIdleMonitor::cancelPolling(const store::Uuid& accountID) {
    if (auto task = pollingTasks_.find(accountID); task != pollingTasks_.end()) {
        task->second.cancel();
        pollingTasks_.erase(task);
    }
}

void SyncIdleMonitor::stopPolling(store::Uuid accountID) {
    cancelPolling(accountID);
    const auto active = idleManager_->activeConnections();
    setMonitoringMode(std::find(active.begin(), active.end(), accountID) != active.end()
                          ? AccountMonitoringMode::idle
                          : AccountMonitoringMode::inactive,
                      accountID);
}

asio::awaitable<void> SyncIdleMonitor::stopMonitoring(store::Uuid accountID) {
    co_await idleManager_->stopMonitoring(accountID);
    cancelPolling(accountID);
    setMonitoringMode(AccountMonitoringMode::inactive, accountID);
}

asio::awaitable<void> SyncIdleMonitor::stopAll() {
    for (auto& [account, task] : pollingTasks_)
        task.cancel();
    pollingTasks_.clear();
    for (const auto& account : idleManager_->idleTasks())
        co_await idleManager_->stopMonitoring(account);
    std::vector<store::Uuid> accounts;
    for (const auto& [account, mode] : monitoringModes_)
        accounts.push_back(account);
    for (const auto& account : accounts)
        setMonitoringMode(AccountMonitoringMode::inactive, account);
}

void SyncIdleMonitor::setMonitoringMode(AccountMonitoringMode mode, store::Uuid accountID) {
    auto [entry, inserted] = monitoringModes_.try_emplace(accountID, mode);
    if (!inserted) {
        if (entry->second == mode) return;
        entry->second = mode;
    }
    if (onMonitoringModeChange) onMonitoringModeChange(accountID, mode);
}

AccountMonitoringMode SyncIdleMonitor::monitoringMode(store::Uuid accountID) const {
    const auto entry = monitoringModes_.find(accountID);
    return entry == monitoringModes_.end() ? AccountMonitoringMode::inactive : entry->second;
}

} // namespace varek::services
