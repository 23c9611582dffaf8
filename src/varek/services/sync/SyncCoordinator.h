#pragma once
// The main-thread hub between the views, the mail runtime and the sync
// machinery: whole and single-account syncs, exclusive ownership of an
// account while it syncs, activity leases and removal reservations, new-mail
// dispatch, IDLE and polling. The queued message actions, mailbox
// lifecycle, rules, server drafts and server result pages are areas of their
// own over this core (see Roles).
//
// One object, built once when the store has loaded and shared through a
// shared_ptr from create(). Every member runs on the main thread, so nothing
// here locks; work that waits runs in tasks that hold the coordinator weakly
// and come back to the main thread between steps. The member functions are
// defined in SyncCoordinator*.cpp files by area.
#include "varek/foundation/Async.h"
#include "varek/foundation/Observable.h"
#include "varek/foundation/Resumption.h"
#include "varek/foundation/Task.h"
#include "varek/model/activity/MailActivity.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/EmailAccountSnapshot.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/model/entities/MessageContentSource.h"
#include "varek/services/imap/IMAPIdleEvent.h"
#include "varek/services/imap/IMAPMessageBody.h"
#include "varek/services/imap/IMAPMutationTypes.h"
#include "varek/services/sync/PendingActionProcessing.h"
#include "varek/services/sync/SyncCoordinatorError.h"
#include "varek/services/sync/SyncEventChannel.h"
#include "varek/services/sync/SyncModel.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/TransactionalMutation.h"
#include "varek/store/Value.h"

#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace varek::foundation {
class BlockingPool;
}

namespace varek::services {

class EmailAccountManager;
class IMAPService;
// The areas built over the core, each in its own folder above this one.
class QueuedMessageActions;
class MailboxLifecycle;
class RuleEvaluation;
class ServerDrafts;
class ServerResultPages;
class PendingMessageMutationQueue;
class SyncCoordinator;
class SyncEngine;
class SyncIdleMonitor;

// A claim on an account's mail by one piece of work; each has a fresh token.
struct SyncAccountActivityLease {
    store::Uuid accountID;
    store::Uuid token;
    friend bool operator==(const SyncAccountActivityLease&, const SyncAccountActivityLease&) = default;
};

// Held by the runtime while it removes an account; refuses every new lease.
struct SyncAccountRemovalReservation {
    store::Uuid accountID;
    store::Uuid token;
    friend bool operator==(const SyncAccountRemovalReservation&, const SyncAccountRemovalReservation&) = default;
};

// A caller queued for an account's sync slot. The continuation is resumed
// once, on the main thread, when the slot is handed over to it.
struct AccountSyncWaiter {
    SyncAccountActivityLease lease;
    std::shared_ptr<foundation::detail::Resumption<>> continuation;
};

// Receives the Autocrypt headers of new mail (the encryption side fills it).
class SyncAutocryptProcessing {
public:
    virtual ~SyncAutocryptProcessing() = default;
    // Processes every header; failures stay inside the service.
    virtual asio::awaitable<void> processIncomingHeaders(std::vector<AutocryptHeaderInput> headers) = 0;
};

// The optional system search index of messages. Without one, new mail is
// simply not indexed.
class SyncMessageIndexing {
public:
    virtual ~SyncMessageIndexing() = default;
    virtual asio::awaitable<void> indexMessages(std::vector<model::Message> messages) = 0;
    virtual asio::awaitable<void> removeMessages(std::vector<store::Uuid> messageIDs) = 0;
};

// What the core's runs and its new-mail dispatch ask of the rules, which are
// an area above the core and are installed with it.
class SyncRuleTriggers {
public:
    virtual ~SyncRuleTriggers() = default;
    // The due sweep at the start of a run (of one account when given).
    // False when it could not start or an evaluation failed.
    virtual asio::awaitable<bool> processDueRuleEvaluations(std::optional<store::Uuid> accountID) = 0;
    // The task the dispatch starts for freshly stored messages. It holds
    // only the coordinator, and that weakly.
    virtual asio::awaitable<void> newMessagesTask(std::weak_ptr<SyncCoordinator> coordinator,
                                                  std::vector<store::ObjectId> messageIDs,
                                                  std::set<store::Uuid> accountIDs) const = 0;
};

// Changes a map- or set-valued property in place: readers always hear of it.
template <typename T, typename Change>
void modifyObservable(foundation::Observable<T, foundation::NeverEqual>& property, Change&& change) {
    T value = property.peek();
    change(value);
    property.set(std::move(value));
}

// Equal only when both are none: a task handle is its own identity, and two
// handles written one after the other are never the same task.
struct SameTaskHandle {
    bool operator()(const std::optional<foundation::Task<void>>& a,
                    const std::optional<foundation::Task<void>>& b) const {
        return !a && !b;
    }
};

// Equal when both are none or both are the same stored object.
template <typename Entity>
struct SameStoredObject {
    bool operator()(const std::optional<Entity>& a, const std::optional<Entity>& b) const {
        if (!a || !b) return !a && !b;
        return &a->object() == &b->object();
    }
};

class SyncCoordinator : public std::enable_shared_from_this<SyncCoordinator> {
    struct Passkey {};

public:
    using MessageBodyLoader = std::function<asio::awaitable<IMAPMessageBody>(
        model::EmailAccountSnapshot account, std::uint32_t uid, std::string mailboxPath)>;
    using Clock = std::function<store::Date()>;

    // What the coordinator is built over. The fixed collaborators are
    // shared with the rest of the application.
    struct Dependencies {
        std::shared_ptr<EmailAccountManager> accountManager;
        // When set, bodies are loaded through it instead of the account's service.
        MessageBodyLoader messageBodyLoader;
        Clock now = [] { return store::now(); };
        // None: the default folder of imported mail.
        std::optional<std::filesystem::path> localArchiveRootDirectory;
        std::shared_ptr<SyncConnectionPooling> connectionPool;
        std::shared_ptr<SyncIdleMonitor> idleMonitor;
        std::shared_ptr<SyncAutocryptProcessing> autocryptService;
        // None until the application has a message index.
        std::shared_ptr<SyncMessageIndexing> messageIndexer;
        // Required: where store and file work leaves the main thread; it
        // outlives the coordinator.
        foundation::BlockingPool* blockingPool = nullptr;
        // None: the installed main executor.
        std::optional<asio::any_io_executor> mainExecutor;
        // None: a channel of its own on the main executor.
        std::shared_ptr<SyncEventChannel> events;
    };

    // Builds the coordinator on the main thread (the thread that calls this
    // is taken to be it). The last owner may let go
    // on any thread: the tear-down is then handed to the main thread.
    static std::shared_ptr<SyncCoordinator> create(Dependencies dependencies);
    SyncCoordinator(Passkey, Dependencies dependencies);
    SyncCoordinator(const SyncCoordinator&) = delete;
    SyncCoordinator& operator=(const SyncCoordinator&) = delete;
    ~SyncCoordinator();

    // The areas over this core. The composition root builds them after the
    // core and installs them once; the core holds them for its own life and
    // never reaches into them except through the interfaces declared here.
    struct Roles {
        std::shared_ptr<QueuedMessageActions> actions;
        std::shared_ptr<MailboxLifecycle> mailboxes;
        std::shared_ptr<RuleEvaluation> rules;
        std::shared_ptr<ServerDrafts> drafts;
        std::shared_ptr<ServerResultPages> resultPages;
        // The rules again, as the core calls into them.
        std::shared_ptr<SyncRuleTriggers> ruleTriggers;
        // The actions again, in the role the core and the rules call them in.
        std::shared_ptr<PendingActionProcessing> actionProcessing;
    };
    void installRoles(Roles roles) { roles_ = std::move(roles); }
    QueuedMessageActions& actions() const { return *roles_.actions; }
    MailboxLifecycle& mailboxes() const { return *roles_.mailboxes; }
    RuleEvaluation& rules() const { return *roles_.rules; }
    ServerDrafts& drafts() const { return *roles_.drafts; }
    ServerResultPages& resultPages() const { return *roles_.resultPages; }
    PendingActionProcessing& pendingActions() const { return *roles_.actionProcessing; }

    // Coordinator state and runs
    //
    // Status for the user interface; the runs write it.
    foundation::Observable<bool> isSyncing{false};
    foundation::Observable<std::optional<model::EmailAccount>, SameStoredObject<model::EmailAccount>> currentAccount;
    foundation::Observable<std::optional<model::Mailbox>, SameStoredObject<model::Mailbox>> currentMailbox;
    foundation::Observable<double> syncProgress{0.0};
    foundation::Observable<std::exception_ptr, foundation::NeverEqual> lastError;
    foundation::Observable<std::string> statusMessage;

    foundation::Observable<std::shared_ptr<SyncEngine>, foundation::NeverEqual> syncEngine;
    foundation::Observable<std::shared_ptr<PendingMessageMutationQueue>, foundation::NeverEqual> messageMutationQueue;
    foundation::Observable<std::shared_ptr<store::ObjectContext>> modelContext;
    foundation::Observable<std::optional<foundation::Task<void>>, SameTaskHandle> idleEventTask;
    foundation::Observable<std::optional<foundation::Task<void>>, SameTaskHandle> idleConfigurationTask;
    static constexpr std::int64_t maxConcurrentMailboxSyncs = 3;

    foundation::Observable<std::map<store::Uuid, std::set<store::Uuid>>, foundation::NeverEqual>
        activeAccountActivities;
    foundation::Observable<std::map<store::Uuid, store::Uuid>, foundation::NeverEqual> activeAccountSyncOwners;
    foundation::Observable<std::map<store::Uuid, std::deque<AccountSyncWaiter>>, foundation::NeverEqual>
        accountSyncWaiters;
    foundation::Observable<std::map<store::Uuid, store::Uuid>, foundation::NeverEqual> accountRemovalReservations;

    // What the coordinator and its IDLE monitor tell the mail runtime.
    const std::shared_ptr<SyncEventChannel>& events() const { return events_; }

    // Fixed collaborators.
    const std::shared_ptr<EmailAccountManager>& accountManager() const { return accountManager_; }
    const MessageBodyLoader& messageBodyLoader() const { return messageBodyLoader_; }
    store::Date now() const { return now_(); }
    const Clock& clock() const { return now_; }
    const std::optional<std::filesystem::path>& localArchiveRootDirectory() const { return localArchiveRootDirectory_; }
    const std::shared_ptr<SyncConnectionPooling>& connectionPool() const { return connectionPool_; }
    const std::shared_ptr<SyncIdleMonitor>& idleMonitor() const { return idleMonitor_; }
    const std::shared_ptr<SyncAutocryptProcessing>& autocryptService() const { return autocryptService_; }
    const std::shared_ptr<SyncMessageIndexing>& messageIndexer() const { return messageIndexer_; }
    foundation::BlockingPool& blockingPool() const { return *blockingPool_; }
    const asio::any_io_executor& mainExecutor() const { return mainExecutor_; }
    bool isOnMainThread() const { return std::this_thread::get_id() == mainThread_; }
    const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

    // Adopts the store's main context and builds a fresh flag queue and
    // sync engine over it. Never fails to the caller.
    void configure(std::shared_ptr<store::ObjectContext> context);

    // The mode the IDLE-or-poll monitor recorded, inactive when none.
    model::AccountMonitoringMode idleMonitorMode(const store::Uuid& accountID) const;

    // Activity leases and removal reservations. Leases coexist; a
    // reservation needs an idle account and refuses new leases until released.
    SyncAccountActivityLease beginAccountActivity(const store::Uuid& accountID);
    void endAccountActivity(const SyncAccountActivityLease& lease);
    // All or none, taken in ascending order of the ids.
    std::vector<SyncAccountActivityLease> beginActivityForAccounts(const std::set<store::Uuid>& accountIDs);
    std::vector<SyncAccountActivityLease> beginActivityForAccountRows(const std::vector<store::Uuid>& accountIDs);
    // Work that new mail starts after a sync: runs `work` while every one of
    // `accountIDs` holds an activity lease and gives them back however it
    // ends (its failure is rethrown). Nothing runs when the coordinator is
    // gone or one of the accounts is being removed.
    static asio::awaitable<void> withAccountActivity(std::weak_ptr<SyncCoordinator> weak,
                                                     std::set<store::Uuid> accountIDs,
                                                     std::function<asio::awaitable<void>(SyncCoordinator&)> work);
    bool isAccountRemovalReserved(const store::Uuid& accountID) const;
    SyncAccountRemovalReservation reserveAccountForRemoval(const store::Uuid& accountID);
    void releaseAccountRemovalReservation(const SyncAccountRemovalReservation& reservation);

    // Exclusive account sync ownership. Pair every acquisition with exactly
    // one release of the returned lease, on every way out; not re-entrant.
    asio::awaitable<SyncAccountActivityLease> acquireAccountSyncSlot(store::Uuid accountID);
    void releaseAccountSyncOwner(const SyncAccountActivityLease& lease);
    // Throws when server work on the account must stop: cancellation, a
    // removal reservation, or a deleted, disabled or local-archive account.
    asio::awaitable<void> ensureAccountCanSync(model::EmailAccount account);

    // The labelled save of the main context; a failure is logged, kept in
    // lastError and thrown as SyncPersistenceFailure. Changes stay pending.
    void saveContextIfChanged(const std::string& label);
    // Takes the messages out of the optional index; failures are only
    // logged. The awaitable does not hold the coordinator.
    asio::awaitable<void> removeStaleSpotlightItems(std::vector<store::Uuid> messageIDs) const;
    // The engine's report of a commit that removed messages: starts their
    // index removal.
    void didCommitRemovals(const std::vector<store::Uuid>& removedMessageIDs);
    // Starts, without waiting, what follows newly stored mail: rule
    // evaluation, indexing, Autocrypt, and (with `removeFromIndex`) the
    // index removal of the result's removed messages.
    void handleNewMessages(const MailboxSyncApplyResult& result, bool removeFromIndex);

    // The whole sync: every enabled mail account in turn, with status.
    // True exactly when it ended "Up to date"; never throws.
    asio::awaitable<bool> syncAllAccounts(SyncMode mode);
    // One account, reported as account activity on events(). Gives the number
    // of new inbox messages; throws the run's failure.
    asio::awaitable<std::int64_t> syncAccount(model::EmailAccount account, SyncMode mode);
    // Sends the new-message events for a non-empty batch when `notify`.
    void notifyNewMessages(const model::EmailAccount& account, const std::vector<model::Message>& messages,
                           bool notify);

    // IDLE and polling. The poll interval of every account.
    static constexpr std::chrono::seconds pollInterval{120};
    // Restarts the watching of every enabled mail account; returns when
    // that configuration run has ended.
    asio::awaitable<void> startIdleMonitoring();
    asio::awaitable<void> stopIdleMonitoring();
    asio::awaitable<void> stopIdleMonitoringForAccount(model::EmailAccount account);
    // The reaction to one IDLE event; every failure is dealt with inside.
    asio::awaitable<void> handleIdleEvent(IMAPIdleEvent event);
    // Main-context lookups; none on a failed fetch.
    std::optional<model::EmailAccount> fetchEnabledAccount(const store::Uuid& accountID);
    // With `serverName`, only a row that name can stand for (Mailbox::isNamed),
    // the row keeping that very name first: two mailboxes whose names decode
    // alike share a path. Without it, the one row of the path; none when
    // several share it (isAmbiguousMailboxPath), as nothing tells them apart.
    std::optional<model::Mailbox> fetchMailboxByPath(const store::Uuid& accountID, const std::string& path,
                                                     const std::optional<std::string>& serverName = std::nullopt);
    bool isAmbiguousMailboxPath(const store::Uuid& accountID, const std::string& path);

    // Stored messages and mailboxes, for the areas over the core
    //
    // Told of every body fetched by hydrateMessageBody (the offline cache's
    // record of access); unset: nothing is recorded.
    std::function<void(const store::Uuid& messageID, store::Date)> recordMessageBodyAccess;
    // Fetches one stored message's body into the main context without
    // saving. Throws messageChanged when the message, its mailbox or account
    // changed meanwhile (nothing is written then), accountDisabled, the
    // lease refusal, and the connection's or the fetch's errors.
    asio::awaitable<void> hydrateMessageBody(model::Message message);
    // The mailbox of the main context with this id; a fetch error is logged
    // and reads as none.
    std::optional<model::Mailbox> fetchMailboxByID(const store::Uuid& id);
    // The live messages of the main context among these object ids, in
    // their order; rows gone meanwhile are left out.
    std::vector<model::Message> resolveLiveMessages(const std::vector<store::ObjectId>& objectIDs);

private:
    // Coordinator state and runs (private)
    static void destroyOnMainThread(SyncCoordinator* coordinator);
    void tearDown();
    void startIndexRemoval(std::vector<store::Uuid> messageIDs);
    std::vector<model::EmailAccount> fetchSyncableAccounts();
    void reportBackgroundFailure(std::exception_ptr error);
    void reportActivity(const store::Uuid& accountID, model::MailActivityOutcome outcome, model::MailActivityCode code);
    asio::awaitable<std::int64_t> runAccountSync(model::EmailAccount account, SyncMode mode);
    asio::awaitable<std::int64_t> runOwnedAccountSync(model::EmailAccount& account, SyncMode mode);
    void finishSyncStatus(bool succeeded);
    static asio::awaitable<void> indexNewMessagesInSpotlight(std::weak_ptr<SyncCoordinator> weak,
                                                             std::vector<store::ObjectId> messages,
                                                             std::set<store::Uuid> accountIDs);
    // Holds only the service, so it runs to its end when the coordinator goes.
    static asio::awaitable<void> processIncomingAutocryptHeaders(std::shared_ptr<SyncAutocryptProcessing> service,
                                                                 std::vector<AutocryptHeaderInput> headers);
    static asio::awaitable<void> runIdleConfiguration(std::weak_ptr<SyncCoordinator> weak);
    static asio::awaitable<void> consumeIdleEvents(std::weak_ptr<SyncCoordinator> weak);
    std::function<asio::awaitable<void>(store::Uuid)> pollAction();
    asio::awaitable<void> configureAccountMonitoring(model::EmailAccount account);
    asio::awaitable<void> pollAccount(store::Uuid accountID);
    // The IDLE mailbox runs: the new inbox messages to announce.
    asio::awaitable<std::vector<model::Message>> runIdleMailboxSync(model::EmailAccount account, model::Mailbox mailbox,
                                                                    MailboxSyncMode mode);
    asio::awaitable<std::vector<model::Message>> runIdleMembershipReconciliation(model::EmailAccount account,
                                                                                 model::Mailbox mailbox);
    // Both runs in one: a sync in `mode`, or the reconciliation without one.
    asio::awaitable<std::vector<model::Message>> runIdleMailboxRun(model::EmailAccount account, model::Mailbox mailbox,
                                                                   std::optional<MailboxSyncMode> mode);
    void recordIdleEventFailure(const model::EmailAccount& account, const model::Mailbox& mailbox,
                                std::exception_ptr error, const std::string& label);

    const std::shared_ptr<EmailAccountManager> accountManager_;
    const MessageBodyLoader messageBodyLoader_;
    const Clock now_;
    const std::optional<std::filesystem::path> localArchiveRootDirectory_;
    const std::shared_ptr<SyncConnectionPooling> connectionPool_;
    const std::shared_ptr<SyncIdleMonitor> idleMonitor_;
    const std::shared_ptr<SyncAutocryptProcessing> autocryptService_;
    const std::shared_ptr<SyncMessageIndexing> messageIndexer_;
    foundation::BlockingPool* const blockingPool_;
    const asio::any_io_executor mainExecutor_;
    const std::shared_ptr<SyncEventChannel> events_;
    const std::thread::id mainThread_;
    const std::shared_ptr<spdlog::logger> logger_;
    Roles roles_;

    // Stored messages and mailboxes (private)
    asio::awaitable<void> ensureBodySourceIsCurrent(const model::MessageContentSource& source,
                                                    const model::Message& message, bool wasDraft);
};

} // namespace varek::services
