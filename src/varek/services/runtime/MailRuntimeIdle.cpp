// IDLE monitoring transitions of the mail runtime: every start and stop step
// runs through one first-in-first-out gate, and generations drop the steps
// a later request, a stop, a restart or an interval change made stale.
#include "varek/foundation/CancellationError.h"
#include "varek/services/runtime/MailRuntimeController.h"
#include "varek/services/sync/SyncIdleMonitor.h"

namespace varek::services {

asio::awaitable<void> MailRuntimeController::requestIdleMonitoring(bool force) {
    if (!isStarted.peek() || syncIntervalMinutes.peek() <= 0 || (!force && idleMonitoringRequested.peek())) co_return;
    auto keep = shared_from_this();
    const auto generation = callbackGeneration;
    const auto request = store::Uuid::random();
    idleRequestGeneration = request;
    idleMonitoringRequested.set(true);
    try {
        co_await idleOperationGate_.run(runIdleTransition(request, generation));
    } catch (const foundation::CancellationError&) {
        if (idleRequestGeneration == request) idleMonitoringRequested.set(false);
    }
}

asio::awaitable<void> MailRuntimeController::runIdleTransition(store::Uuid request, store::Uuid generation) {
    // The gate's run() has already refused a task cancelled while waiting.
    const auto stillWanted = [&] {
        return isCurrent(generation) && idleRequestGeneration == request && syncIntervalMinutes.peek() > 0;
    };
    if (!stillWanted()) {
        finishIdleTransition(request);
        co_return;
    }
    idleMonitoringMayBeActive.set(true);
    co_await operations_.startIdleMonitoring(coordinator_);
    const bool cancelled = co_await isCancelled();
    if (stillWanted() && !cancelled) {
        finishIdleTransition(request);
        co_return;
    }
    idleMonitoringMayBeActive.set(false);
    if (cancelled) {
        // The stop must still run for a cancelled task.
        co_await asio::this_coro::throw_if_cancelled(false);
    }
    co_await operations_.stopIdleMonitoring(coordinator_);
    finishIdleTransition(request);
}

void MailRuntimeController::finishIdleTransition(const store::Uuid& request) {
    if (idleRequestGeneration == request && !idleMonitoringMayBeActive.peek()) idleMonitoringRequested.set(false);
}

asio::awaitable<void> MailRuntimeController::stopIdleMonitoring() {
    auto keep = shared_from_this();
    idleRequestGeneration = store::Uuid::random();
    idleMonitoringRequested.set(false);
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await idleOperationGate_.runIgnoringCancellation(performIdleStop());
}

bool MailRuntimeController::idleManagerIsMonitoring() const {
    const auto& monitor = coordinator_->idleMonitor();
    if (!monitor || !monitor->idleManager()) return false;
    return !monitor->idleManager()->activeConnections().empty();
}

asio::awaitable<void> MailRuntimeController::performIdleStop() {
    if (idleMonitoringMayBeActive.peek()) {
        idleMonitoringMayBeActive.set(false);
    } else if (!idleManagerIsMonitoring()) {
        co_return;
    }
    co_await operations_.stopIdleMonitoring(coordinator_);
}

asio::awaitable<void> MailRuntimeController::stopIdleMonitoringForAccount(model::EmailAccount account) {
    if (!isStarted.peek() || !belongsHere(account)) co_return;
    auto keep = shared_from_this();
    const auto generation = callbackGeneration;
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await idleOperationGate_.runIgnoringCancellation(performAccountIdleStop(std::move(account), generation));
}

asio::awaitable<void> MailRuntimeController::performAccountIdleStop(model::EmailAccount account,
                                                                    store::Uuid generation) {
    if (!isCurrent(generation) || !belongsHere(account)) co_return;
    const auto accountID = account.id();
    co_await operations_.stopIdleMonitoringForAccount(coordinator_, account);
    if (!isCurrent(generation)) co_return;
    auto modes = accountMonitoringModes.peek();
    modes[accountID] = model::AccountMonitoringMode::inactive;
    accountMonitoringModes.set(std::move(modes));
}

model::AccountMonitoringMode MailRuntimeController::monitoringMode(const store::Uuid& accountID) const {
    const auto& modes = accountMonitoringModes.peek();
    if (const auto found = modes.find(accountID); found != modes.end()) return found->second;
    return coordinator_->idleMonitorMode(accountID);
}

void MailRuntimeController::handleMonitoringModeChange(const store::Uuid& accountID,
                                                       model::AccountMonitoringMode mode) {
    using model::AccountMonitoringMode;
    using model::MailActivityCode;
    using model::MailActivityOutcome;
    if (!isStarted.peek()) return;
    auto modes = accountMonitoringModes.peek();
    modes[accountID] = mode;
    accountMonitoringModes.set(std::move(modes));
    switch (mode) {
    case AccountMonitoringMode::inactive:
        recordRedactedActivity(model::MailActivityCategory::monitoring, MailActivityOutcome::paused,
                               MailActivityCode::manual, accountID);
        break;
    case AccountMonitoringMode::idle:
        recordRedactedActivity(model::MailActivityCategory::monitoring, MailActivityOutcome::started,
                               MailActivityCode::idle, accountID);
        break;
    case AccountMonitoringMode::polling:
        recordRedactedActivity(model::MailActivityCategory::monitoring, MailActivityOutcome::started,
                               MailActivityCode::polling, accountID);
        break;
    }
}

} // namespace varek::services
