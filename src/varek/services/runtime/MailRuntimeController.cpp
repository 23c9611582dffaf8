#include "varek/services/runtime/MailRuntimeController.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/Log.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/runtime/BootTimeSleep.h"

#include <algorithm>
#include <charconv>

namespace varek::services {

MailRuntimeAccountRemovalReservationError::MailRuntimeAccountRemovalReservationError(Case kind)
    : std::runtime_error(
          kind == Case::unavailable
              ? foundation::Localization::text(
                    "settings.account.remove.busy.runtime_unavailable",
                    "Mail services are not ready. Reopen Varek and try removing the account again.")
              : foundation::Localization::text(
                    "settings.account.remove.busy.contacts_sync",
                    "Wait for the current contacts synchronization to finish before removing this account.")),
      kind_(kind) {}

MailRuntimeOperations MailRuntimeOperations::live() {
    MailRuntimeOperations operations;
    operations.configureCoordinator = [](SyncCoordinator& coordinator, std::shared_ptr<store::ObjectContext> context) {
        coordinator.configure(std::move(context));
    };
    operations.syncAll = [](std::shared_ptr<SyncCoordinator> coordinator, SyncMode mode) -> asio::awaitable<bool> {
        co_return co_await coordinator->syncAllAccounts(mode);
    };
    operations.startIdleMonitoring = [](std::shared_ptr<SyncCoordinator> coordinator) -> asio::awaitable<void> {
        co_await coordinator->startIdleMonitoring();
    };
    operations.stopIdleMonitoring = [](std::shared_ptr<SyncCoordinator> coordinator) -> asio::awaitable<void> {
        co_await coordinator->stopIdleMonitoring();
    };
    operations.stopIdleMonitoringForAccount = [](std::shared_ptr<SyncCoordinator> coordinator,
                                                 model::EmailAccount account) -> asio::awaitable<void> {
        co_await coordinator->stopIdleMonitoringForAccount(std::move(account));
    };
    operations.sleep = [](std::chrono::steady_clock::duration duration) { return sleepOnBootTime(duration); };
    return operations;
}

std::int64_t MailRuntimeController::normalizedSyncIntervalMinutes(std::int64_t minutes) {
    const auto& supported = supportedSyncIntervalMinutes;
    return std::find(supported.begin(), supported.end(), minutes) != supported.end() ? minutes : 5;
}

namespace {

std::optional<std::int64_t> wholeNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    const auto* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

} // namespace

std::int64_t MailRuntimeController::storedSyncIntervalMinutes(platform::UserDefaults& defaults) {
    std::optional<std::int64_t> stored;
    try {
        stored = defaults.integer(syncIntervalKey);
        // A whole number stored as text counts as that number; anything else
        // present is no interval we offer.
        if (!stored && defaults.object(syncIntervalKey))
            stored = wholeNumber(defaults.string(syncIntervalKey)).value_or(-1);
    } catch (const platform::UserDefaultsError&) {
        return 5; // an unreadable file is kept for the user; it is not ours to overwrite here
    }
    if (!stored) return 5;
    const auto value = normalizedSyncIntervalMinutes(*stored);
    if (value != *stored) {
        try {
            defaults.set(syncIntervalKey, value);
        } catch (const std::exception& error) {
            foundation::Log::category("mail-runtime")->error("Could not store the sync interval: {}", error.what());
        }
    }
    return value;
}

std::shared_ptr<MailRuntimeController> MailRuntimeController::create(Dependencies dependencies) {
    return std::make_shared<MailRuntimeController>(Passkey{}, std::move(dependencies));
}

MailRuntimeController::MailRuntimeController(Passkey, Dependencies dependencies)
    : coordinator_(std::move(dependencies.coordinator)), modelContext_(std::move(dependencies.modelContext)),
      defaults_(std::move(dependencies.defaults)), operations_(std::move(dependencies.operations)),
      notificationService_(dependencies.notificationService ? std::move(dependencies.notificationService)
                                                            : makeSilentNotificationService()),
      outboxService_(dependencies.outboxService ? std::move(dependencies.outboxService) : makeIdleOutbox()),
      remoteDraftCleanupProcessor_(dependencies.remoteDraftCleanupProcessor
                                       ? std::move(dependencies.remoteDraftCleanupProcessor)
                                       : makeIdleRemoteDraftCleanup()),
      contactsService_(dependencies.contactsService ? std::move(dependencies.contactsService)
                                                    : makeIdleContactsDirectory()),
      senderThreadPreferences_(std::move(dependencies.senderThreadPreferences)),
      scheduleAutomaticCaching_(std::move(dependencies.scheduleAutomaticCaching)), now_(std::move(dependencies.now)),
      mainExecutor_(std::move(dependencies.mainExecutor)),
      activityStore_(modelContext_, dependencies.maximumActivityEntries),
      logger_(foundation::Log::category("mail-runtime")) {
    if (!senderThreadPreferences_) {
        senderThreadPreferences_ = std::make_shared<SenderThreadPreferenceService>(*modelContext_, now_);
    }
    if (defaults_) syncIntervalMinutes.set(storedSyncIntervalMinutes(*defaults_));
}

MailRuntimeController::~MailRuntimeController() {
    for (auto* task :
         {&bootstrapTask_, &periodicSyncTask_, &idleTransitionTask_, &badgeRefreshTask_, &syncEventTask_}) {
        if (*task) (*task)->cancel();
    }
}

asio::awaitable<bool> MailRuntimeController::isCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

foundation::Task<void> MailRuntimeController::spawn(asio::awaitable<void> work) {
    return foundation::spawnTask(mainExecutor_, std::move(work));
}

void MailRuntimeController::start() {
    if (!isStarted.peek()) {
        isStarted.set(true);
        callbackGeneration = store::Uuid::random();
        operations_.configureCoordinator(*coordinator_, modelContext_);
        outboxService_->configure(modelContext_);
        outboxService_->startProcessing();
        remoteDraftCleanupProcessor_->startProcessing();
        connectEventSources();
        startBadgeRefreshTask();
    }
    startBootstrapTask();
}

void MailRuntimeController::connectEventSources() {
    const auto generation = callbackGeneration;
    const Weak weak = weak_from_this();
    const auto& events = coordinator_->events();
    events->attach();
    syncEventTask_ = spawn(readSyncEvents(weak, generation, events));

    notificationService_->setOnMarkReadMessage(
        [weak, generation](const std::string& message, const std::optional<std::string>& account) {
            auto self = weak.lock();
            if (!self || !self->isCurrent(generation)) return;
            self->spawnWithSelf(generation, [message, account](MailRuntimeController& runtime) {
                return runtime.performMarkReadNotificationAction(message, account);
            });
        });
    notificationService_->setOnArchiveMessage(
        [weak, generation](const std::string& message, const std::optional<std::string>& account) {
            auto self = weak.lock();
            if (!self || !self->isCurrent(generation)) return;
            self->spawnWithSelf(generation, [message, account](MailRuntimeController& runtime) {
                return runtime.performArchiveNotificationAction(message, account);
            });
        });
    notificationService_->setOnReplyToMessage(
        [weak](const std::string& message, const std::optional<std::string>& account) {
            if (auto self = weak.lock())
                self->presentFromNotification({MailRuntimePresentationRoute::Kind::reply, message, account});
        });
    notificationService_->setOnOpenMessage(
        [weak](const std::string& message, const std::optional<std::string>& account) {
            if (auto self = weak.lock())
                self->presentFromNotification({MailRuntimePresentationRoute::Kind::open, message, account});
        });
}

void MailRuntimeController::disconnectEventSources() {
    // The reader is cancelled before the channel wakes it, so it ends
    // instead of taking an event meant for a later start.
    if (syncEventTask_) syncEventTask_->cancel();
    syncEventTask_.reset();
    coordinator_->events()->detach();
    notificationService_->setOnMarkReadMessage(nullptr);
    notificationService_->setOnArchiveMessage(nullptr);
    notificationService_->setOnReplyToMessage(nullptr);
    notificationService_->setOnOpenMessage(nullptr);
}

asio::awaitable<void> MailRuntimeController::stop() {
    if (!isStarted.peek()) co_return;
    auto keep = shared_from_this();
    for (auto* task : {&bootstrapTask_, &periodicSyncTask_, &idleTransitionTask_}) {
        if (*task) (*task)->cancel();
        task->reset();
    }
    ++idleTransitionGeneration;
    co_await stopIdleMonitoring();
}

asio::awaitable<void> MailRuntimeController::shutdown() {
    if (!isStarted.peek()) co_return;
    isStarted.set(false);
    std::vector<foundation::Task<void>> stopping;
    for (auto* task : {&bootstrapTask_, &periodicSyncTask_, &idleTransitionTask_, &badgeRefreshTask_}) {
        if (*task) {
            (*task)->cancel();
            stopping.push_back(**task);
        }
        task->reset();
    }
    for (auto& task : std::exchange(refreshTasks_, {})) {
        task.cancel();
        stopping.push_back(std::move(task));
    }
    auto keep = shared_from_this();
    const bool syncing = coordinator_->isSyncing.peek();
    disconnectEventSources();
    openMainWindow = nullptr;
    pendingPresentationRequest.set(std::nullopt);
    outboxService_->stopProcessing();
    remoteDraftCleanupProcessor_->stopProcessing();
    co_await stopIdleMonitoring();
    // A cancelled sync closes the connections it opened, and a sign-in it
    // left keeps running for others: ending the accounts' connections ends
    // both at once.
    if (syncing) co_await endAccountConnections();
    // The services go once this returns: nothing of a sync may still run
    // on them then.
    for (const auto& task : stopping) {
        try {
            co_await task.join();
        } catch (...) {}
    }
}

asio::awaitable<void> MailRuntimeController::endAccountConnections() {
    const auto& manager = coordinator_->accountManager();
    if (!manager) co_return;
    for (const auto& account : loadEnabledAccounts())
        co_await manager->disconnectAccount(account.id());
}

// Activity log and sync errors

model::MailActivityCategory MailRuntimeController::activityCategory(model::MailActivityCode code) {
    using model::MailActivityCategory;
    using model::MailActivityCode;
    switch (code) {
    case MailActivityCode::invalidCredentials:
    case MailActivityCode::tokenExpired: return MailActivityCategory::authentication;
    case MailActivityCode::tlsFailure: return MailActivityCategory::transportSecurity;
    case MailActivityCode::uidValidityChanged: return MailActivityCategory::pendingMutation;
    case MailActivityCode::sentCopyPending: return MailActivityCategory::outbox;
    default: return MailActivityCategory::synchronization;
    }
}

void MailRuntimeController::handleAccountSyncActivity(const store::Uuid& accountID, model::MailActivityOutcome outcome,
                                                      model::MailActivityCode code) {
    if (!isStarted.peek()) return;
    recordRedactedActivity(activityCategory(code), outcome, code, accountID);
    if (outcome == model::MailActivityOutcome::succeeded && scheduleAutomaticCaching_) {
        scheduleAutomaticCaching_(accountID);
    }
}

void MailRuntimeController::recordRedactedActivity(model::MailActivityCategory category,
                                                   model::MailActivityOutcome outcome, model::MailActivityCode code,
                                                   std::optional<store::Uuid> accountID) {
    activityStore_.record(now_(), accountID, category, outcome, code);
}

asio::awaitable<void> MailRuntimeController::readSyncEvents(Weak weak, store::Uuid generation,
                                                            std::shared_ptr<SyncEventChannel> events) {
    for (;;) {
        auto event = co_await events->receive();
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) co_return;
        self->handleSyncEvent(std::move(event));
    }
}

void MailRuntimeController::handleSyncEvent(SyncEvent event) {
    const auto generation = callbackGeneration;
    std::visit(
        [&](auto& value) {
            using Event = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Event, SyncEvent::NewMessageDetails>) {
                spawnWithSelf(generation, [account = std::move(value.account),
                                           messages = std::move(value.messages)](MailRuntimeController& runtime) {
                    return runtime.handleNewMessages(account, messages);
                });
            } else if constexpr (std::is_same_v<Event, SyncEvent::BackgroundSyncError>) {
                handleBackgroundSyncError(std::move(value.error));
            } else if constexpr (std::is_same_v<Event, SyncEvent::AccountSyncActivity>) {
                handleAccountSyncActivity(value.accountID, value.outcome, value.code);
            } else if constexpr (std::is_same_v<Event, SyncEvent::MonitoringModeChanged>) {
                handleMonitoringModeChange(value.accountID, value.mode);
            } else if constexpr (std::is_same_v<Event, SyncEvent::ServerAlert>) {
                handleServerAlert(std::move(value));
            }
            // NewMessages: the details of the same batch carry all the
            // runtime needs.
        },
        event.value);
}

void MailRuntimeController::handleServerAlert(SyncEvent::ServerAlert alert) {
    // The text is the server's and may name the user or the mailbox: it is
    // logged as personal data, masked unless unmasked logging is on.
    logger_->warn("IMAP server alert for account {}: {}", alert.accountID.toString(),
                  foundation::Log::personal(alert.text));
    auto alerts = pendingServerAlerts.peek();
    // A server repeats its alert at every sign-in: the user is shown it
    // once until it has been read. A server that sends endless different
    // ones costs the oldest, not memory without end.
    if (std::find(alerts.begin(), alerts.end(), alert) != alerts.end()) return;
    if (alerts.size() >= maximumPendingServerAlerts) alerts.erase(alerts.begin());
    alerts.push_back(std::move(alert));
    pendingServerAlerts.set(std::move(alerts));
}

std::vector<SyncEvent::ServerAlert> MailRuntimeController::consumeServerAlerts() {
    auto alerts = pendingServerAlerts.peek();
    if (!alerts.empty()) pendingServerAlerts.set({});
    return alerts;
}

void MailRuntimeController::handleBackgroundSyncError(std::exception_ptr error) {
    const auto generation = callbackGeneration;
    spawn([](Weak weak, store::Uuid generation, std::exception_ptr error) -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) co_return;
        co_await self->notificationService_->postSyncErrorNotification(foundation::describeError(error));
    }(weak_from_this(), generation, std::move(error)));
}

void MailRuntimeController::recordAccountSyncError(const std::string& message, const store::Uuid& accountID) {
    // A context of its own, so that the write never carries the main
    // context's unsaved changes with it.
    auto context = modelContext_->store().newContext(
        store::ContextOptions("mail-runtime.sync-error", std::nullopt, store::MergePolicy::propertyObjectTrump));
    store::FetchRequest request(std::string(model::EmailAccount::entityName), store::Predicate::equal("id", accountID));
    request.limit = 1;
    const auto rows = context->fetch(request);
    if (rows.empty()) return;
    model::EmailAccount(*rows.front()).setSyncError(message);
    context->save();
}

// Badge

std::int64_t MailRuntimeController::unreadInboxCount(const std::vector<model::EmailAccount>& accounts) {
    std::int64_t count = 0;
    for (const auto& account : accounts) {
        for (const auto& mailbox : account.mailboxes()) {
            if (mailbox.specialUse() != model::MailboxType::inbox) continue;
            if (const auto unread = mailbox.unreadCount(); unread >= 1) count += unread;
        }
    }
    return count;
}

asio::awaitable<void> MailRuntimeController::refreshUnreadBadge(std::vector<model::EmailAccount> accounts) {
    if (notificationService_->systemInteractionEnabled()) {
        notificationService_->scheduleReconciliation(modelContext_);
    }
    co_await notificationService_->writeBadgeCount(unreadInboxCount(accounts));
}

asio::awaitable<void> MailRuntimeController::refreshNotificationStateAndBadge() {
    const auto generation = callbackGeneration;
    auto keep = shared_from_this();
    co_await notificationService_->refreshSystemStatus();
    if (isCurrent(generation)) co_await refreshUnreadBadge(loadEnabledAccounts());
}

void MailRuntimeController::startBadgeRefreshTask() {
    if (!isStarted.peek() || badgeRefreshTask_) return;
    badgeRefreshTask_ = spawn(runBadgeRefresh(weak_from_this()));
}

asio::awaitable<void> MailRuntimeController::runBadgeRefresh(Weak weak) {
    // One turn of the main thread first, so that the rest of a save's
    // changes land before the count is read.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    auto self = weak.lock();
    if (!self || !self->isStarted.peek()) co_return;
    if (co_await isCancelled()) co_return;
    self->badgeRefreshTask_.reset();
    co_await self->refreshUnreadBadge(self->loadEnabledAccounts());
}

void MailRuntimeController::handleStoreObjectsDidChange(const StoreObjectsChange& change) {
    static const std::set<std::string, std::less<>> watched{"Mailbox", "EmailAccount", "Message", "SenderPreference",
                                                            "ThreadPreference"};
    const bool relevant = std::any_of(change.entityNames.begin(), change.entityNames.end(),
                                      [](const std::string& name) { return watched.contains(name); });
    if (relevant || change.invalidatedAll) startBadgeRefreshTask();
}

void MailRuntimeController::handleDefaultsDidChange() { startBadgeRefreshTask(); }

} // namespace varek::services
