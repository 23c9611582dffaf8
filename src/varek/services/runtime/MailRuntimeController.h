#pragma once
// The one object that keeps the mail machinery running while the
// application is open: it configures the sync coordinator, runs the
// start-up, periodic, activation and on-demand syncs, turns IDLE monitoring
// on and off, answers notification actions, keeps the unread badge current,
// writes the redacted activity log and reserves accounts being removed.
//
// Main thread only. Every task it starts and every callback it installs
// holds it weakly and captures callbackGeneration; after each suspension the
// work checks that the runtime still lives, is started under the same
// generation and is not cancelled, and otherwise ends without effect.
#include "varek/foundation/Observable.h"
#include "varek/foundation/ReentrantAsyncFIFOOperationGate.h"
#include "varek/foundation/Task.h"
#include "varek/model/activity/MailActivity.h"
#include "varek/model/activity/RedactedActivityStore.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/runtime/MailRuntimeRoles.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/services/threading/SenderThreadPreferenceService.h"

#include <spdlog/logger.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace varek::services {

// The coordinator operations the runtime calls, replaceable as a whole.
struct MailRuntimeOperations {
    std::function<void(SyncCoordinator&, std::shared_ptr<store::ObjectContext>)> configureCoordinator;
    std::function<asio::awaitable<bool>(std::shared_ptr<SyncCoordinator>, SyncMode)> syncAll;
    std::function<asio::awaitable<void>(std::shared_ptr<SyncCoordinator>)> startIdleMonitoring;
    std::function<asio::awaitable<void>(std::shared_ptr<SyncCoordinator>)> stopIdleMonitoring;
    std::function<asio::awaitable<void>(std::shared_ptr<SyncCoordinator>, model::EmailAccount)>
        stopIdleMonitoringForAccount;
    // Throws CancellationError when the task is cancelled.
    std::function<asio::awaitable<void>(std::chrono::steady_clock::duration)> sleep;

    // The coordinator's own operations, and a sleep that keeps counting
    // while the machine is suspended.
    static MailRuntimeOperations live();
};

// What the main window is asked to show after a notification action.
struct MailRuntimePresentationRoute {
    enum class Kind { open, reply };
    Kind kind = Kind::open;
    std::optional<std::string> messageIdentifier;
    std::optional<std::string> accountIdentifier;
    friend bool operator==(const MailRuntimePresentationRoute&, const MailRuntimePresentationRoute&) = default;
};

struct MailRuntimePresentationRequest {
    store::Uuid id;
    MailRuntimePresentationRoute route;
    friend bool operator==(const MailRuntimePresentationRequest&, const MailRuntimePresentationRequest&) = default;
};

// The three reservations an account removal holds, taken in this order.
struct MailRuntimeAccountRemovalReservation {
    store::Uuid accountID;
    SyncAccountRemovalReservation sync;
    OutboxAccountRemovalReservation outbox;
    RemoteDraftCleanupAccountRemovalReservation remoteDraftCleanup;
    friend bool operator==(const MailRuntimeAccountRemovalReservation&,
                           const MailRuntimeAccountRemovalReservation&) = default;
};

// Why the runtime refused to reserve an account; the services' own
// refusals reach the caller unchanged.
class MailRuntimeAccountRemovalReservationError : public std::runtime_error {
public:
    enum class Case { unavailable, contactsSyncInProgress };
    explicit MailRuntimeAccountRemovalReservationError(Case kind);
    Case kind() const { return kind_; }

private:
    Case kind_;
};

// The entity names of a change of the runtime's context, for the badge.
struct StoreObjectsChange {
    std::vector<std::string> entityNames;
    bool invalidatedAll = false;
};

class MailRuntimeController : public std::enable_shared_from_this<MailRuntimeController> {
    struct Passkey {};

public:
    static constexpr std::array<std::int64_t, 5> supportedSyncIntervalMinutes{0, 1, 5, 15, 30};
    static constexpr std::string_view syncIntervalKey = "syncInterval";
    static constexpr std::size_t maximumPendingServerAlerts = 50;

    struct Dependencies {
        std::shared_ptr<SyncCoordinator> coordinator;
        std::shared_ptr<store::ObjectContext> modelContext;
        std::shared_ptr<platform::UserDefaults> defaults;
        MailRuntimeOperations operations = MailRuntimeOperations::live();
        // None: the do-nothing stand-ins.
        std::shared_ptr<MailRuntimeNotificationServicing> notificationService;
        std::shared_ptr<MailRuntimeOutboxProcessing> outboxService;
        std::shared_ptr<MailRuntimeRemoteDraftCleanup> remoteDraftCleanupProcessor;
        std::shared_ptr<ContactsDirectoryServicing> contactsService;
        // None: a preference service on modelContext.
        std::shared_ptr<SenderThreadPreferenceEvaluating> senderThreadPreferences;
        // Starts automatic offline caching of an account after it synced;
        // none in tests and previews.
        std::function<void(store::Uuid)> scheduleAutomaticCaching;
        std::function<store::Date()> now = [] { return store::now(); };
        asio::any_io_executor mainExecutor;
        std::size_t maximumActivityEntries = model::RedactedActivityStore::defaultMaximumEntryCount;
    };

    // The interval the start-up reads: the stored value when it is one of
    // the supported ones (manual, 0, included), 5 when absent; a stored
    // value outside them is replaced by 5 and written back.
    static std::int64_t storedSyncIntervalMinutes(platform::UserDefaults& defaults);

    static std::shared_ptr<MailRuntimeController> create(Dependencies dependencies);
    MailRuntimeController(Passkey, Dependencies dependencies);
    ~MailRuntimeController();
    MailRuntimeController(const MailRuntimeController&) = delete;
    MailRuntimeController& operator=(const MailRuntimeController&) = delete;

    // Lifecycle
    void start();
    // Pauses the loops and IDLE; the runtime stays started.
    asio::awaitable<void> stop();
    // Cancels the runtime's work and returns once it has ended and the IDLE
    // sessions have signed off.
    asio::awaitable<void> shutdown();

    foundation::Observable<bool> isStarted{false};
    foundation::Observable<std::int64_t> syncIntervalMinutes{5};
    foundation::Observable<std::optional<store::Date>> lastSyncDate;
    foundation::Observable<std::optional<MailRuntimePresentationRequest>> pendingPresentationRequest;
    foundation::Observable<std::map<store::Uuid, model::AccountMonitoringMode>> accountMonitoringModes;
    foundation::Observable<bool> isContactsSyncInProgress{false};
    foundation::Observable<bool> idleMonitoringRequested{false};
    foundation::Observable<bool> idleMonitoringMayBeActive{false};
    // Server alerts not yet shown, oldest first, each once, at most
    // maximumPendingServerAlerts; a view shows them (as plain text) and
    // takes them with consumeServerAlerts.
    foundation::Observable<std::vector<SyncEvent::ServerAlert>> pendingServerAlerts;
    store::Uuid idleRequestGeneration = store::Uuid::random();
    std::uint64_t idleTransitionGeneration = 0;
    store::Uuid callbackGeneration = store::Uuid::random();
    // Installed by the main window.
    std::function<void()> openMainWindow;

    bool hasBootstrapTask() const { return bootstrapTask_.has_value(); }
    bool hasPeriodicSyncTask() const { return periodicSyncTask_.has_value(); }
    bool hasBadgeRefreshTask() const { return badgeRefreshTask_.has_value(); }
    // Whether the task that reads the coordinator's events runs.
    bool hasSyncEventTask() const { return syncEventTask_.has_value(); }
    const std::shared_ptr<SyncCoordinator>& coordinator() const { return coordinator_; }
    model::RedactedActivityStore& activityStore() { return activityStore_; }

    // Syncs
    asio::awaitable<bool> syncAllAccounts(SyncMode mode);
    asio::awaitable<void> setSyncIntervalMinutes(std::int64_t minutes);
    asio::awaitable<void> refreshAccounts(bool syncNow);

    asio::awaitable<bool> syncAccount(model::EmailAccount account);
    bool canSyncAccount(const model::EmailAccount& account) const;
    std::vector<model::EmailAccount> loadEnabledAccounts() const;
    static std::int64_t normalizedSyncIntervalMinutes(std::int64_t minutes);
    // The application is coming to the front.
    asio::awaitable<void> handleApplicationWillBecomeActive();

    // IDLE monitoring
    asio::awaitable<void> requestIdleMonitoring(bool force);
    asio::awaitable<void> stopIdleMonitoring();
    asio::awaitable<void> stopIdleMonitoringForAccount(model::EmailAccount account);
    model::AccountMonitoringMode monitoringMode(const store::Uuid& accountID) const;
    void handleMonitoringModeChange(const store::Uuid& accountID, model::AccountMonitoringMode mode);

    // Account removal
    MailRuntimeAccountRemovalReservation reserveAccountForRemoval(const store::Uuid& accountID);
    void releaseAccountRemovalReservation(const MailRuntimeAccountRemovalReservation& reservation);
    // Makes the account's pending deletions of superseded server drafts due
    // at once and runs one clean-up pass; false, changing nothing, when the
    // account may not be worked on or the rows could not be requeued.
    asio::awaitable<bool> retryFailedRemoteDraftCleanups(model::EmailAccount account);

    // New mail and notification actions
    asio::awaitable<void> handleNewMessages(model::EmailAccount account, std::vector<model::Message> messages);
    asio::awaitable<void> postNewMailNotifications(model::EmailAccount account, std::vector<model::Message> messages);
    asio::awaitable<void> performMarkReadNotificationAction(std::string messageIdentifier,
                                                            std::optional<std::string> accountIdentifier);
    asio::awaitable<void> performArchiveNotificationAction(std::string messageIdentifier,
                                                           std::optional<std::string> accountIdentifier);
    void presentFromNotification(MailRuntimePresentationRoute route);
    // The pending request when its id is the given one (and clears it).
    std::optional<MailRuntimePresentationRequest> consumePresentationRequest(const store::Uuid& id);
    // Brings the application to the front; installed by the application.
    std::function<void()> activateApplication;

    // Badge
    void startBadgeRefreshTask();
    asio::awaitable<void> refreshUnreadBadge(std::vector<model::EmailAccount> accounts);
    asio::awaitable<void> refreshNotificationStateAndBadge();
    void handleStoreObjectsDidChange(const StoreObjectsChange& change);
    // The defaults changed (a setting the badge depends on, say).
    void handleDefaultsDidChange();
    static std::int64_t unreadInboxCount(const std::vector<model::EmailAccount>& accounts);

    // Sync events, read one at a time in the order sent
    void handleSyncEvent(SyncEvent event);
    void handleServerAlert(SyncEvent::ServerAlert alert);
    // The pending server alerts, which are then no longer pending.
    std::vector<SyncEvent::ServerAlert> consumeServerAlerts();

    // Activity log and sync errors
    void handleAccountSyncActivity(const store::Uuid& accountID, model::MailActivityOutcome outcome,
                                   model::MailActivityCode code);
    void recordRedactedActivity(model::MailActivityCategory category, model::MailActivityOutcome outcome,
                                model::MailActivityCode code, std::optional<store::Uuid> accountID);
    void handleBackgroundSyncError(std::exception_ptr error);
    // Writes the text as the account's sync error through a context of its
    // own on the store; an account that is gone is skipped. Throws what the
    // write throws.
    void recordAccountSyncError(const std::string& message, const store::Uuid& accountID);
    static model::MailActivityCategory activityCategory(model::MailActivityCode code);

private:
    using Weak = std::weak_ptr<MailRuntimeController>;

    bool isCurrent(const store::Uuid& generation) const { return isStarted.peek() && callbackGeneration == generation; }
    foundation::Task<void> spawn(asio::awaitable<void> work);
    static asio::awaitable<void> runRefresh(Weak weak, bool syncNow);
    asio::awaitable<void> refreshAccountsNow(bool syncNow);
    // Whether the running task has been asked to stop.
    static asio::awaitable<bool> isCancelled();
    // Runs `member(self)` in a task that holds the runtime weakly and does
    // nothing when, by the time it starts, the runtime is gone or no longer
    // started under `generation`.
    template <typename Member>
    void spawnWithSelf(store::Uuid generation, Member member) {
        spawn([](Weak weak, store::Uuid generation, Member member) -> asio::awaitable<void> {
            auto self = weak.lock();
            if (!self || !self->isCurrent(generation)) co_return;
            co_await member(*self);
        }(weak_from_this(), generation, std::move(member)));
    }

    // The coordinator's events and the notification actions reach the
    // runtime while it is started.
    void connectEventSources();
    void disconnectEventSources();
    static asio::awaitable<void> readSyncEvents(Weak weak, store::Uuid generation,
                                                std::shared_ptr<SyncEventChannel> events);
    void startBootstrapTask();
    void restartPeriodicSync();
    static asio::awaitable<void> runBootstrap(Weak weak);
    static asio::awaitable<void> runPeriodicSyncLoop(Weak weak, std::chrono::steady_clock::duration interval);
    static asio::awaitable<void> applySyncIntervalChange(Weak weak, bool enable);
    static asio::awaitable<void> runBadgeRefresh(Weak weak);

    asio::awaitable<void> runIdleTransition(store::Uuid requestGeneration, store::Uuid generation);
    void finishIdleTransition(const store::Uuid& requestGeneration);
    asio::awaitable<void> performIdleStop();
    asio::awaitable<void> performAccountIdleStop(model::EmailAccount account, store::Uuid generation);
    bool idleManagerIsMonitoring() const;
    // Cancels every sign-in under way and closes every session of the
    // enabled accounts.
    asio::awaitable<void> endAccountConnections();

    std::optional<model::Message> resolveNotificationMessage(const std::string& messageIdentifier,
                                                             const std::optional<std::string>& accountIdentifier);
    asio::awaitable<void> performNotificationAction(std::string messageIdentifier,
                                                    std::optional<std::string> accountIdentifier, bool archive);
    bool belongsHere(const model::EmailAccount& account) const;

    std::shared_ptr<SyncCoordinator> coordinator_;
    std::shared_ptr<store::ObjectContext> modelContext_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    MailRuntimeOperations operations_;
    std::shared_ptr<MailRuntimeNotificationServicing> notificationService_;
    std::shared_ptr<MailRuntimeOutboxProcessing> outboxService_;
    std::shared_ptr<MailRuntimeRemoteDraftCleanup> remoteDraftCleanupProcessor_;
    std::shared_ptr<ContactsDirectoryServicing> contactsService_;
    std::shared_ptr<SenderThreadPreferenceEvaluating> senderThreadPreferences_;
    std::function<void(store::Uuid)> scheduleAutomaticCaching_;
    std::function<store::Date()> now_;
    asio::any_io_executor mainExecutor_;
    model::RedactedActivityStore activityStore_;
    foundation::ReentrantAsyncFIFOOperationGate idleOperationGate_;
    std::shared_ptr<spdlog::logger> logger_;

    std::optional<foundation::Task<void>> bootstrapTask_;
    std::optional<foundation::Task<void>> periodicSyncTask_;
    std::optional<foundation::Task<void>> idleTransitionTask_;
    std::optional<foundation::Task<void>> badgeRefreshTask_;
    std::optional<foundation::Task<void>> syncEventTask_;
    // Refreshes asked for by the windows (an account added or changed): the
    // runtime's own, so that shutting down cancels them and waits for them.
    std::vector<foundation::Task<void>> refreshTasks_;
};

// The stored message a notification names: its message id (trimmed) in a
// mailbox of the named enabled account, the inbox's copy first, a message
// whose delete is pending left out. None when the names are unusable,
// nothing matches or the store cannot be read (logged).
std::optional<model::Message> findNotificationMessage(store::ObjectContext& context,
                                                      const std::string& messageIdentifier,
                                                      const std::optional<std::string>& accountIdentifier);

} // namespace varek::services
