// Start-up, periodic, activation and on-demand syncs of the mail runtime.
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/services/runtime/MailRuntimeController.h"

namespace varek::services {

namespace {

// Reads the coordinator's last error as the text a notice shows; none when
// no error is recorded.
std::optional<std::string> lastErrorText(const SyncCoordinator& coordinator) {
    const auto& error = coordinator.lastError.peek();
    if (!error) return std::nullopt;
    return foundation::describeError(error);
}

} // namespace

void MailRuntimeController::startBootstrapTask() {
    if (!isStarted.peek() || syncIntervalMinutes.peek() < 1) return;
    if (!periodicSyncTask_) restartPeriodicSync();
    if (bootstrapTask_) return;
    if (idleMonitoringRequested.peek() || coordinator_->isSyncing.peek()) return;
    bootstrapTask_ = spawn(runBootstrap(weak_from_this()));
}

asio::awaitable<void> MailRuntimeController::runBootstrap(Weak weak) {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->syncAllAccounts(SyncMode::full);
    if (co_await isCancelled()) co_return;
    if (self->isStarted.peek() && self->syncIntervalMinutes.peek() > 0) co_await self->requestIdleMonitoring(false);
}

void MailRuntimeController::restartPeriodicSync() {
    if (periodicSyncTask_) periodicSyncTask_->cancel();
    periodicSyncTask_.reset();
    if (isStarted.peek() && syncIntervalMinutes.peek() > 0) {
        const auto interval = std::chrono::minutes(syncIntervalMinutes.peek());
        periodicSyncTask_ = spawn(runPeriodicSyncLoop(weak_from_this(), interval));
    }
}

asio::awaitable<void> MailRuntimeController::runPeriodicSyncLoop(Weak weak,
                                                                 std::chrono::steady_clock::duration interval) {
    for (;;) {
        if (co_await isCancelled()) co_return;
        std::function<asio::awaitable<void>(std::chrono::steady_clock::duration)> sleep;
        {
            auto self = weak.lock();
            if (!self) co_return;
            sleep = self->operations_.sleep;
        }
        try {
            co_await sleep(interval);
        } catch (...) {
            co_return;
        }
        if (co_await isCancelled()) co_return;
        auto self = weak.lock();
        if (!self || !self->isStarted.peek() || self->syncIntervalMinutes.peek() <= 0) co_return;
        co_await self->syncAllAccounts(SyncMode::quick);
    }
}

asio::awaitable<bool> MailRuntimeController::syncAllAccounts(SyncMode mode) {
    if (!isStarted.peek() || coordinator_->isSyncing.peek() ||
        !coordinator_->accountRemovalReservations.peek().empty() || isContactsSyncInProgress.peek()) {
        co_return false;
    }
    auto keep = shared_from_this();
    const auto generation = callbackGeneration;
    const bool succeeded = co_await operations_.syncAll(coordinator_, mode);
    // Each co_await on a line of its own: g++ 12 miscompiles one inside ||.
    bool cancelled = co_await isCancelled();
    if (!isCurrent(generation) || !coordinator_->accountRemovalReservations.peek().empty() || cancelled) {
        co_return false;
    }
    if (succeeded) lastSyncDate.set(now_());

    isContactsSyncInProgress.set(true);
    // Clears the flag on every way out, a throwing contacts sync included.
    struct ClearFlag {
        MailRuntimeController& runtime;
        ~ClearFlag() { runtime.isContactsSyncInProgress.set(false); }
    } clearFlag{*this};
    try {
        co_await contactsService_->sync(modelContext_, loadEnabledAccounts());
    } catch (const foundation::CancellationError&) {
        co_return false;
    } catch (const std::exception& error) {
        logger_->error("Contacts sync failed: {}", error.what());
    }
    cancelled = co_await isCancelled();
    if (!isCurrent(generation) || cancelled) co_return false;
    co_await refreshUnreadBadge(loadEnabledAccounts());
    cancelled = co_await isCancelled();
    if (!isCurrent(generation) || cancelled) co_return false;
    if (!succeeded) {
        if (auto text = lastErrorText(*coordinator_)) co_await notificationService_->postSyncErrorNotification(*text);
    }
    co_return succeeded;
}

asio::awaitable<void> MailRuntimeController::setSyncIntervalMinutes(std::int64_t minutes) {
    const auto value = normalizedSyncIntervalMinutes(minutes);
    if (defaults_) {
        std::optional<std::int64_t> stored;
        try {
            stored = defaults_->integer(syncIntervalKey);
        } catch (const platform::UserDefaultsError&) {}
        // A missing key is written too, the manual interval included, so
        // that the choice survives a restart (a missing key reads as 5).
        if (!stored || *stored != value) {
            try {
                defaults_->set(syncIntervalKey, value);
                handleDefaultsDidChange();
            } catch (const std::exception& error) {
                logger_->error("Could not store the sync interval: {}", error.what());
            }
        }
    }
    if (value == syncIntervalMinutes.peek()) co_return;
    const auto previous = syncIntervalMinutes.peek();
    syncIntervalMinutes.set(value);
    restartPeriodicSync();
    if (!isStarted.peek() || (previous > 0) == (value > 0)) co_return;

    auto keep = shared_from_this();
    if (bootstrapTask_) bootstrapTask_->cancel();
    bootstrapTask_.reset();
    if (idleTransitionTask_) idleTransitionTask_->cancel();
    const auto transition = ++idleTransitionGeneration;
    auto task = spawn(applySyncIntervalChange(weak_from_this(), value >= 1));
    idleTransitionTask_ = task;
    try {
        co_await task.join();
    } catch (...) {}
    if (idleTransitionGeneration == transition && idleTransitionTask_) idleTransitionTask_.reset();
}

asio::awaitable<void> MailRuntimeController::applySyncIntervalChange(Weak weak, bool enable) {
    auto self = weak.lock();
    if (!self) co_return;
    if (enable) {
        co_await self->syncAllAccounts(SyncMode::quick);
        if (co_await isCancelled()) co_return;
        if (self->isStarted.peek() && self->syncIntervalMinutes.peek() > 0) co_await self->requestIdleMonitoring(false);
    } else {
        co_await self->stopIdleMonitoring();
    }
}

asio::awaitable<void> MailRuntimeController::refreshAccounts(bool syncNow) {
    if (!isStarted.peek()) co_return;
    auto keep = shared_from_this();
    // The caller's task (a closing sheet's, say) is nobody the shutdown
    // knows of: the sync runs in a task of the runtime's own, which a quit
    // cancels and waits for before the services go.
    std::erase_if(refreshTasks_, [](const foundation::Task<void>& task) { return task.isDone(); });
    auto task = spawn(runRefresh(weak_from_this(), syncNow));
    refreshTasks_.push_back(task);
    co_await task.join();
}

asio::awaitable<void> MailRuntimeController::runRefresh(Weak weak, bool syncNow) {
    const auto self = weak.lock();
    if (!self || !self->isStarted.peek()) co_return;
    // Named first: g++ 12 mis-destroys a temporary awaited in a condition's body.
    auto refresh = self->refreshAccountsNow(syncNow);
    co_await std::move(refresh);
}

asio::awaitable<void> MailRuntimeController::refreshAccountsNow(bool syncNow) {
    if (syncIntervalMinutes.peek() <= 0) {
        co_await stopIdleMonitoring();
        co_return;
    }
    if (!syncNow) {
        co_await requestIdleMonitoring(true);
        co_return;
    }
    while (coordinator_->isSyncing.peek()) {
        try {
            co_await operations_.sleep(std::chrono::milliseconds(150));
        } catch (...) {
            co_return;
        }
        if (!isStarted.peek() || syncIntervalMinutes.peek() <= 0) co_return;
    }
    co_await syncAllAccounts(SyncMode::full);
    const bool cancelled = co_await isCancelled();
    if (!isStarted.peek() || cancelled) co_return;
    co_await requestIdleMonitoring(true);
}

bool MailRuntimeController::belongsHere(const model::EmailAccount& account) const {
    return model::isLive(&account.object()) && account.object().context() == modelContext_.get();
}

bool MailRuntimeController::canSyncAccount(const model::EmailAccount& account) const {
    return isStarted.peek() && belongsHere(account) && account.isEnabled() && !account.isLocalArchive() &&
           !coordinator_->isSyncing.peek() && coordinator_->accountRemovalReservations.peek().empty() &&
           !isContactsSyncInProgress.peek();
}

asio::awaitable<bool> MailRuntimeController::syncAccount(model::EmailAccount account) {
    if (!canSyncAccount(account)) co_return false;
    auto keep = shared_from_this();
    const auto generation = callbackGeneration;
    const auto accountID = account.id();
    std::exception_ptr failure;
    try {
        co_await coordinator_->syncAccount(account, SyncMode::quick);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        const bool cancelled = co_await isCancelled();
        if (!isCurrent(generation) || cancelled) co_return false;
        co_await refreshUnreadBadge(loadEnabledAccounts());
        co_return true;
    }
    if (isCurrent(generation) && belongsHere(account) && account.isEnabled() && !(co_await isCancelled())) {
        const auto text = foundation::describeError(failure);
        try {
            recordAccountSyncError(text, accountID);
        } catch (const std::exception& error) {
            logger_->warn("Could not store an account's sync error: {}", error.what());
        }
        co_await notificationService_->postSyncErrorNotification(text);
    }
    co_return false;
}

std::vector<model::EmailAccount> MailRuntimeController::loadEnabledAccounts() const {
    std::vector<model::EmailAccount> accounts;
    try {
        const store::FetchRequest request(std::string(model::EmailAccount::entityName),
                                          store::Predicate::equal("isEnabled", true),
                                          {store::SortDescriptor{"displayName", true}});
        for (auto* object : modelContext_->fetch(request))
            accounts.emplace_back(*object);
    } catch (const std::exception& error) {
        logger_->error("Could not load accounts for app services: {}", error.what());
        accounts.clear();
    }
    return accounts;
}

asio::awaitable<void> MailRuntimeController::handleApplicationWillBecomeActive() {
    auto keep = shared_from_this();
    co_await refreshNotificationStateAndBadge();
    if (!isStarted.peek() || syncIntervalMinutes.peek() <= 0 || coordinator_->isSyncing.peek()) co_return;
    const auto& last = lastSyncDate.peek();
    if (!last) {
        co_await syncAllAccounts(SyncMode::quick);
        co_return;
    }
    // Exactly one interval since the last sync is not yet stale; a last
    // sync in the future (the clock was set back) is not either.
    const auto elapsed = now_() - *last;
    if (elapsed > std::chrono::minutes(syncIntervalMinutes.peek())) co_await syncAllAccounts(SyncMode::quick);
}

} // namespace varek::services
