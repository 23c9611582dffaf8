// Watching every enabled mail account for new mail: one configuration run at
// a time asks the IDLE-or-poll monitor to watch each account, one consumer
// hands the IDLE manager's events to the event handling in arrival order,
// and the poll action syncs an account in the quick mode.
#include "varek/foundation/Log.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/imap/IMAPIdleEventStream.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/services/sync/SyncIdleMonitor.h"

namespace varek::services {

namespace {

asio::awaitable<bool> isCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

} // namespace

void SyncCoordinator::reportBackgroundFailure(std::exception_ptr error) {
    lastError.set(error);
    events_->send({SyncEvent::BackgroundSyncError{error}});
}

asio::awaitable<void> SyncCoordinator::startIdleMonitoring() {
    if (auto running = idleConfigurationTask.peek()) running->cancel();
    auto task = foundation::spawnTask(mainExecutor_, runIdleConfiguration(weak_from_this()));
    idleConfigurationTask.set(task);
    try {
        co_await task.join();
    } catch (...) {
        // A run that was cancelled or failed has nothing to tell the caller.
    }
}

asio::awaitable<void> SyncCoordinator::runIdleConfiguration(std::weak_ptr<SyncCoordinator> weak) {
    const auto self = weak.lock();
    if (!self || !self->modelContext.peek() || !self->idleMonitor_) co_return;
    if (auto consumer = self->idleEventTask.peek()) consumer->cancel();
    self->idleEventTask.set(std::nullopt);
    try {
        co_await self->idleMonitor_->stopAll();
    } catch (...) {
        // stopAll fails only when this run is cancelled; checked next.
    }
    if (co_await isCancelled()) co_return;
    self->idleEventTask.set(foundation::spawnTask(self->mainExecutor_, consumeIdleEvents(weak)));

    std::vector<model::EmailAccount> accounts;
    try {
        accounts = self->fetchSyncableAccounts();
    } catch (...) {
        const auto error = std::current_exception();
        self->logger_->error("Failed to load accounts for IDLE monitoring: {}",
                             foundation::Log::personal(foundation::describeError(error)));
        self->reportBackgroundFailure(error);
        co_return;
    }
    std::vector<store::Uuid> ids;
    for (const auto& account : accounts)
        ids.push_back(account.id());
    std::vector<SyncAccountActivityLease> leases;
    try {
        leases = self->beginActivityForAccountRows(ids);
    } catch (...) {
        co_return;
    }
    for (auto& account : accounts) {
        if (co_await isCancelled()) break;
        try {
            co_await self->configureAccountMonitoring(account);
        } catch (...) {
            // Only a cancellation reaches here; the loop checks it.
        }
    }
    for (const auto& lease : leases)
        self->endAccountActivity(lease);
}

asio::awaitable<void> SyncCoordinator::configureAccountMonitoring(model::EmailAccount account) {
    if (!account.isEnabled() || account.isLocalArchive()) co_return;
    SyncAccountActivityLease lease;
    try {
        lease = beginAccountActivity(account.id());
    } catch (...) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await idleMonitor_->startMonitoring(account, pollInterval, pollAction());
        if (!model::isLive(&account.object()) || !account.isEnabled()) {
            // Disabled while the monitor was starting it: undo the watching.
            co_await idleMonitor_->stopMonitoring(account.id());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    endAccountActivity(lease);
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> SyncCoordinator::consumeIdleEvents(std::weak_ptr<SyncCoordinator> weak) {
    std::shared_ptr<IMAPIdleEventStream> events;
    if (const auto self = weak.lock(); self && self->idleMonitor_ && self->idleMonitor_->idleManager()) {
        events = self->idleMonitor_->idleManager()->events();
    }
    if (!events) co_return;
    for (;;) {
        std::optional<IMAPIdleEvent> event;
        try {
            event = co_await events->next();
        } catch (const foundation::CancellationError&) {
            co_return;
        }
        if (!event) co_return;
        // Held only while one event is handled, so that a coordinator nobody
        // else holds can go (its tear-down cancels this consumer).
        const auto self = weak.lock();
        if (!self) co_return;
        co_await self->handleIdleEvent(std::move(*event));
    }
}

std::function<asio::awaitable<void>(store::Uuid)> SyncCoordinator::pollAction() {
    return [weak = weak_from_this()](store::Uuid accountID) -> asio::awaitable<void> {
        if (const auto self = weak.lock()) co_await self->pollAccount(accountID);
    };
}

asio::awaitable<void> SyncCoordinator::pollAccount(store::Uuid accountID) {
    const auto context = modelContext.peek();
    if (!context) co_return;
    std::optional<model::EmailAccount> account;
    try {
        store::FetchRequest request(std::string(model::EmailAccount::entityName),
                                    store::Predicate::equal("id", accountID));
        request.limit = 1;
        if (const auto rows = context->fetch(request); !rows.empty()) account.emplace(*rows.front());
    } catch (...) {
        const auto error = std::current_exception();
        logger_->error("Failed to load polling account {}: {}", accountID.toString(),
                       foundation::Log::personal(foundation::describeError(error)));
        reportBackgroundFailure(error);
        co_return;
    }
    if (!account) co_return;
    try {
        co_await syncAccount(*account, SyncMode::quick);
    } catch (...) {
        const auto error = std::current_exception();
        logger_->error("Polling sync failed for account {}: {}", accountID.toString(),
                       foundation::Log::personal(foundation::describeError(error)));
        reportBackgroundFailure(error);
    }
}

asio::awaitable<void> SyncCoordinator::stopIdleMonitoring() {
    const auto self = shared_from_this();
    if (auto task = idleConfigurationTask.peek()) task->cancel();
    idleConfigurationTask.set(std::nullopt);
    if (auto task = idleEventTask.peek()) task->cancel();
    idleEventTask.set(std::nullopt);
    if (idleMonitor_) co_await idleMonitor_->stopAll();
}

asio::awaitable<void> SyncCoordinator::stopIdleMonitoringForAccount(model::EmailAccount account) {
    const auto self = shared_from_this();
    if (idleMonitor_) co_await idleMonitor_->stopMonitoring(account.id());
}

} // namespace varek::services
