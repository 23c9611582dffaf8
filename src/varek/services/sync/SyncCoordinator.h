#pragma once
// The main-thread hub between the views, the mail runtime and the sync
// machinery: whole and single-account syncs, exclusive ownership of an
// account while it syncs, activity leases and removal reservations, new-mail
// dispatch, IDLE and polling, and (in their own sections below) queued
// message actions. Mailbox lifecycle, rules, server drafts and server result
// pages are areas of their own over this core (see Roles).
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
#include "varek/model/actions/MessageMutationReceipt.h"
#include "varek/model/actions/PendingMessageMutationPolicy.h"
#include "varek/model/activity/MailActivity.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/EmailAccountSnapshot.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/model/entities/MessageContentSource.h"
#include "varek/services/actions/PendingActionCleanup.h"
#include "varek/services/imap/IMAPIdleEvent.h"
#include "varek/services/imap/IMAPMessageBody.h"
#include "varek/services/imap/IMAPMutationTypes.h"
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
class IMAPMessageMutationTransport;
class PendingMessageMutation;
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
    using MessageMutationTransportFactory =
        std::function<std::shared_ptr<IMAPMessageMutationTransport>(std::shared_ptr<IMAPService>)>;
    using Clock = std::function<store::Date()>;

    // What the coordinator is built over. The fixed collaborators are
    // shared with the rest of the application.
    struct Dependencies {
        std::shared_ptr<EmailAccountManager> accountManager;
        // When set, bodies are loaded through it instead of the account's service.
        MessageBodyLoader messageBodyLoader;
        // None: the service itself, as the transport.
        MessageMutationTransportFactory messageMutationTransportFactory;
        store::ContextSaver messageMutationSaver = store::defaultContextSaver;
        Clock now = [] { return store::now(); };
        // None: the default folder of imported mail.
        std::optional<std::filesystem::path> localArchiveRootDirectory;
        std::shared_ptr<SyncConnectionPooling> connectionPool;
        std::shared_ptr<SyncIdleMonitor> idleMonitor;
        std::shared_ptr<SyncAutocryptProcessing> autocryptService;
        // None until the application has a message index.
        std::shared_ptr<SyncMessageIndexing> messageIndexer;
        // None: the process's shared pool.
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
    };
    void installRoles(Roles roles) { roles_ = std::move(roles); }
    QueuedMessageActions& actions() const { return *roles_.actions; }
    MailboxLifecycle& mailboxes() const { return *roles_.mailboxes; }
    RuleEvaluation& rules() const { return *roles_.rules; }
    ServerDrafts& drafts() const { return *roles_.drafts; }
    ServerResultPages& resultPages() const { return *roles_.resultPages; }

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

    // Written by the replay of queued message actions.
    foundation::Observable<bool> isProcessingPendingActions{false};
    foundation::Observable<bool> pendingProcessingRequested{false};
    foundation::Observable<std::vector<std::shared_ptr<foundation::detail::Resumption<>>>, foundation::NeverEqual>
        pendingProcessingWaiters;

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
    // The transport queued actions are replayed over for a service.
    const MessageMutationTransportFactory& messageMutationTransportFactory() const {
        return messageMutationTransportFactory_;
    }
    const store::ContextSaver& messageMutationSaver() const { return messageMutationSaver_; }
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
    std::optional<model::Mailbox> fetchMailboxByPath(const store::Uuid& accountID, const std::string& path);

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

    // Queued message actions
    //
    // A move the queue can take: the message, the mailbox it leaves, and
    // whether it was unread (for the counters).
    struct QueuedMoveCandidate {
        model::Message message;
        model::Mailbox sourceMailbox;
        bool wasUnread = false;
    };
    // Removes the files of deleted local drafts and local archive messages;
    // the runtime fills it. None: there is nothing on disk to remove.
    using DeletedMessageFilesCleaner = std::function<void(
        const std::vector<store::Uuid>& draftIDs, const std::vector<LocalArchiveMessageArtifact>& artifacts,
        const std::optional<std::filesystem::path>& localArchiveRoot)>;
    foundation::Observable<DeletedMessageFilesCleaner, foundation::NeverEqual> deletedMessageFilesCleaner;

    // Entry points for the views. Each applies the change to the store at
    // once, in one transaction, then asks for a processing run and returns
    // without waiting for a server. The asynchronous ones first move to the
    // main thread. Refusals (SyncCoordinatorError) come before any change;
    // a failure inside the transaction is logged and thrown, and nothing of
    // the call is kept.
    void setReadState(const std::vector<model::Message>& messages, bool read);
    void markMessageRead(model::Message message);
    asio::awaitable<void> markMessagesRead(std::vector<model::Message> messages);
    asio::awaitable<void> markMessagesUnread(std::vector<model::Message> messages);
    asio::awaitable<void> markMessageUnread(model::Message message);
    asio::awaitable<void> toggleFlag(model::Message message);
    asio::awaitable<void> setFlagged(std::vector<model::Message> messages, bool flagged);
    asio::awaitable<void> deleteMessage(model::Message message);
    asio::awaitable<void> deleteMessages(std::vector<model::Message> messages);
    asio::awaitable<void> moveMessage(model::Message message, model::Mailbox destination);
    asio::awaitable<void> moveMessages(std::vector<model::Message> messages, model::Mailbox destination);
    asio::awaitable<void> archiveMessage(model::Message message);
    asio::awaitable<void> archiveMessages(std::vector<model::Message> messages);
    asio::awaitable<void> moveMessageToJunk(model::Message message);
    asio::awaitable<void> moveMessagesToJunk(std::vector<model::Message> messages);

    // Steps of a caller's store transaction; they never save.
    std::optional<QueuedMoveCandidate> queueMove(const model::Message& message, const model::Mailbox& destination);
    void rejectActionWithInvalidUID(model::Message message, bool isDelete, model::Mailbox sourceMailbox,
                                    const std::optional<model::Mailbox>& destination);
    void applyQueuedMove(const std::vector<model::Message>& messages, const model::Mailbox& destination);
    LocalPendingActionCompletion queueDelete(const std::vector<model::Message>& messages);
    // After the save that deleted local messages.
    void cleanUpDeletedMessageFiles(const std::vector<store::Uuid>& draftIDs,
                                    const std::vector<LocalArchiveMessageArtifact>& artifacts);

    // The processing run: replays queued flag changes, then carries each
    // due move and delete through its receipt. One run at a time; a caller
    // that finds one running waits for it and then runs its own.
    asio::awaitable<bool> processPendingActions(std::optional<model::EmailAccount> account);
    // Returns at once; during a run it only asks for one more run.
    void requestPendingActionProcessing(std::optional<model::EmailAccount> account);
    asio::awaitable<bool> replayFlagMutations(std::optional<model::EmailAccount> account);
    // The message's receipt, written after observing the server when new.
    asio::awaitable<model::MessageMutationReceipt>
    prepareMutationCheckpoint(model::Message message, model::EmailAccount account,
                              std::shared_ptr<IMAPMessageMutationTransport> transport, bool supportsMove,
                              bool supportsUIDPlus);
    // Runs the plan from `command` on; true when every command was accepted
    // and the final state saved.
    asio::awaitable<bool> executeMessageMutation(IMAPMessageMutationCommand command,
                                                 model::MessageMutationReceipt receipt, model::Message message,
                                                 model::EmailAccount account,
                                                 std::shared_ptr<IMAPMessageMutationTransport> transport,
                                                 bool supportsMove, bool supportsUIDPlus);
    void saveFinalMessageMutationState(model::MessageMutationReceipt receipt, model::Message message,
                                       model::EmailAccount account);
    // Stores the one destination copy an observation found, unless the
    // receipt knows its destination UID already; the body of a transaction.
    void recordObservedDestinationIdentity(model::MessageMutationReceipt& receipt,
                                           const model::IMAPMessageMutationObservation& observation);
    // Resumes or starts the message's action; never throws.
    asio::awaitable<bool> resumeMessageMutation(model::Message message, model::EmailAccount account,
                                                std::shared_ptr<IMAPMessageMutationTransport> transport,
                                                bool supportsMove, bool supportsUIDPlus);

    // Queued message actions: settling without a server, and Undo
    //
    // Parts of the pending action run. Each changes objects of the main
    // context and never saves: the run makes each a transaction of its own.
    // Legacy "processing" actions without a receipt get a receipt parked for
    // review and their local effect undone; an incomplete one is rejected
    // instead. Throws the receipt fetch's error.
    void quarantineLegacyProcessingActions(const std::vector<model::Message>& messages, store::ObjectContext& context);
    void quarantineLegacyProcessingAction(model::Message message, store::ObjectContext& context);
    // Messages never stored on a server: a move is simply done, a delete
    // deletes the row. Returns what the deleted rows leave behind.
    LocalPendingActionCompletion completeLocalPendingActions(const std::vector<model::Message>& messages,
                                                             store::ObjectContext& context);
    static bool isIncompletePendingAction(const model::Message& message);
    // Marks the action "failed" with the invalid-data text, undoing its
    // local effect where the source is known; a "failed" one is left alone.
    void rejectIncompletePendingActions(const std::vector<model::Message>& messages);
    void rejectIncompletePendingAction(model::Message message);
    static void recordPendingActionConnectionError(model::EmailAccount account, const std::exception_ptr& error);
    // Undo of one move or delete (`fromPath`: where the message is now;
    // `toPath`: where it goes back). A still-local action is cancelled in
    // one transaction; otherwise every message of `fromPath` on the server
    // whose own Message-ID is `messageID` is moved back and both mailboxes
    // are synchronised again. Main thread.
    asio::awaitable<void> restoreMessage(std::string messageID, std::string fromPath, std::string toPath,
                                         store::Uuid accountID);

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
    const MessageMutationTransportFactory messageMutationTransportFactory_;
    const store::ContextSaver messageMutationSaver_;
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
    // The rules settle a matched junk move with the queued actions' choice
    // of the account's Junk mailbox.
    friend class RuleEvaluation;

    // Stored messages and mailboxes (private)
    asio::awaitable<void> ensureBodySourceIsCurrent(const model::MessageContentSource& source,
                                                    const model::Message& message, bool wasDraft);

    // Queued message actions (private)
    //
    struct MailboxMessageGroup {
        model::EmailAccount account;
        model::Mailbox mailbox;
        std::vector<model::Message> messages;
    };
    static asio::awaitable<void> invokeOnMain(std::function<void()> body);
    asio::awaitable<void> onMainThread(std::function<void()> body);
    // One transaction on the model context with its own save; a failure is
    // logged ("Failed to save queued message changes") and thrown.
    void saveQueuedMessageChanges(const std::function<void()>& step);
    std::vector<MailboxMessageGroup> groupMessagesByMailbox(const std::vector<model::Message>& messages) const;
    void applyReadStateLocally(const std::vector<model::Message>& messages, bool read);
    void setGroupedReadState(const std::vector<model::Message>& messages, bool read);
    void setFlaggedLocally(model::Message message, bool flagged);
    std::optional<model::Mailbox> specialMailbox(const model::EmailAccount& account, std::string_view role) const;
    void planSpecialMoves(const std::vector<model::Message>& messages, std::string_view role);
    void deleteOneMessage(const model::Message& message);
    void moveToSpecialMailbox(const model::Message& message, std::string_view role);
    // One undo-grouped transaction saved with messageMutationSaver; a failure
    // becomes a SyncPersistenceFailure(reason) in lastError, logged, thrown.
    void saveMutationTransaction(const std::string& reason, const std::function<void()>& body);
    [[noreturn]] void failPersistence(const std::string& reason, std::exception_ptr error);
    bool lastErrorIsPersistenceFailure() const;
    bool mutationBelongsToReplayGroup(const PendingMessageMutation& row,
                                      const model::PendingMutationReplayGroup& group) const;
    bool mutationStillAddressesMessage(const PendingMessageMutation& row) const;
    asio::awaitable<bool> replayFlagGroup(const model::PendingMutationReplayGroup& group,
                                          const std::vector<PendingMessageMutation>& due);
    asio::awaitable<bool> runPendingActions(std::optional<model::EmailAccount> account);
    // By the id of each message's account, in the order given; messages
    // without mailbox or account fall under no id.
    static std::map<std::optional<store::Uuid>, std::vector<model::Message>>
    groupMessagesByAccount(const std::vector<model::Message>& messages);
    asio::awaitable<bool> processAccountGroup(const std::optional<store::Uuid>& accountID,
                                              const std::vector<model::Message>& messages, bool& result);
    void settleMutationFailure(std::exception_ptr failure, IMAPMessageMutationCommand command,
                               model::MessageMutationReceipt& receipt, model::Message& message,
                               model::EmailAccount& account);
    void finishPendingActionProcessing();

    // Queued message actions: settling without a server, and Undo (private)
    void adoptUndoneRows(const std::optional<model::Message>& pending, const std::vector<std::uint32_t>& movedUIDs,
                         const std::string& messageID, const std::string& fromPath, const std::string& toPath,
                         const store::Uuid& accountID);
};

} // namespace varek::services
