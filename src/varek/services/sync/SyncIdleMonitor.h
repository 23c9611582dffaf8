#pragma once
// Decides per account how new mail is learnt of between syncs: the INBOX
// watched over an IDLE connection when the server offers IDLE, else a poll
// every interval (counted from the end of the previous poll; the first one
// interval after polling starts). It records each account's mode and
// reports every change once.
//
// Lives on the main executor: every member is touched only there, polling
// tasks run there, and calls for one account may interleave at their
// suspension points (the map of polling tasks still holds one per account).
// Nothing fails to the caller; nothing is logged.
#include "varek/foundation/Task.h"
#include "varek/model/activity/MailActivity.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/services/accounts/AccountAuthentication.h"
#include "varek/services/sync/SyncModel.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace varek::foundation {
class BlockingPool;
}

namespace varek::services {

class IMAPIdleEventStream;
class IMAPIdleManager;
class KeychainServicing;
class OAuthCredentialResolutionGate;

// What the monitor needs of the IDLE connection manager.
class IMAPIdleManaging {
public:
    using AuthenticationProvider = std::function<asio::awaitable<AccountAuthentication>()>;

    virtual ~IMAPIdleManaging() = default;
    // Starts watching `mailbox` of the account; fails when the IDLE
    // connection cannot be started.
    virtual asio::awaitable<void> startMonitoring(store::Uuid accountID, IMAPMailboxAddress mailbox, std::string host,
                                                  std::int64_t port, bool implicitTLS,
                                                  AuthenticationProvider authentication) = 0;
    virtual asio::awaitable<void> stopMonitoring(store::Uuid accountID) = 0;
    // Accounts whose IDLE connection is up, and those with an IDLE task.
    virtual std::vector<store::Uuid> activeConnections() const = 0;
    virtual std::vector<store::Uuid> idleTasks() const = 0;
    // What the IDLE sessions report, for one consumer at a time; none when
    // this manager publishes nothing.
    virtual std::shared_ptr<IMAPIdleEventStream> events() const { return nullptr; }

    // The application's IDLE manager in this role.
    static std::shared_ptr<IMAPIdleManaging> forManager(std::shared_ptr<IMAPIdleManager> manager);
};

class SyncIdleMonitor {
public:
    using PollAction = std::function<asio::awaitable<void>(store::Uuid)>;
    using ModeChange = std::function<void(store::Uuid, model::AccountMonitoringMode)>;

    SyncIdleMonitor(asio::any_io_executor mainExecutor, std::shared_ptr<IMAPIdleManaging> idleManager,
                    std::shared_ptr<SyncConnectionPooling> connectionPool, KeychainServicing& keychainService,
                    foundation::BlockingPool& blockingPool, OAuthCredentialResolutionGate& oauthGate);
    SyncIdleMonitor(const SyncIdleMonitor&) = delete;
    SyncIdleMonitor& operator=(const SyncIdleMonitor&) = delete;
    ~SyncIdleMonitor();

    const std::shared_ptr<IMAPIdleManaging>& idleManager() const { return idleManager_; }
    ModeChange onMonitoringModeChange;

    asio::awaitable<void> startMonitoring(model::EmailAccount account, std::chrono::duration<double> interval,
                                          PollAction pollAction);
    void startPolling(store::Uuid accountID, PollAction pollAction, std::chrono::duration<double> interval);
    void stopPolling(store::Uuid accountID);
    asio::awaitable<void> stopMonitoring(store::Uuid accountID);
    asio::awaitable<void> stopAll();
    void setMonitoringMode(model::AccountMonitoringMode mode, store::Uuid accountID);
    model::AccountMonitoringMode monitoringMode(store::Uuid accountID) const;

private:
    void cancelPolling(const store::Uuid& accountID);

    const asio::any_io_executor mainExecutor_;
    const std::shared_ptr<IMAPIdleManaging> idleManager_;
    const std::shared_ptr<SyncConnectionPooling> connectionPool_;
    KeychainServicing& keychainService_;
    foundation::BlockingPool& blockingPool_;
    OAuthCredentialResolutionGate& oauthGate_;
    std::map<store::Uuid, foundation::Task<void>> pollingTasks_;
    std::map<store::Uuid, model::AccountMonitoringMode> monitoringModes_;
};

} // namespace varek::services
