#pragma once
// The one object through which IMAP server state becomes stored rows. It
// lives on the main executor with the store's main context (the view
// context, which the interface reads), and keeps no per-account or
// per-mailbox state between calls: only the figures of its last apply and
// its last deletion remain.
//
// Header pages are applied on a private context of the store, saved there,
// and brought into the view context through the store's save notices; the
// caller then finds the rows already committed.
#include "varek/foundation/Async.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/services/sync/SyncCoordinatorError.h"
#include "varek/services/sync/SyncModel.h"
#include "varek/store/ObjectContext.h"

#include <spdlog/logger.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace varek::foundation {
class BlockingPool;
}

namespace varek::services {

// Observers (and one replacement) of the background writes; all absent in
// normal operation.
struct MailboxSyncApplyTestHooks {
    std::function<void()> didEnterPrivateContext;
    std::function<void()> willSavePrivateContext;
    std::function<void()> willFinishDeletionPreflight;
    std::function<void()> willSaveDeletionPage;
    std::function<std::shared_ptr<store::ObjectContext>(std::shared_ptr<store::PersistentStore>)> makePrivateContext;
};

struct SyncApplyRemovedMessage {
    store::Uuid id;
    store::ObjectId objectID;
};

// What the header apply did inside one context, unsaved.
struct ContextMailboxSyncApplyResult {
    model::Mailbox mailbox;
    std::vector<model::Message> newMessages;
    std::vector<AutocryptHeaderInput> autocryptInputs;
    std::vector<SyncApplyRemovedMessage> removedMessages;
    std::int64_t fetchRequestCount = 0;
    std::int64_t fetchedRowCount = 0;
    std::int64_t candidateMessageCount = 0;
};

// What a bounded deletion removes from one mailbox.
struct MessageDeletionScope {
    enum class Kind {
        invalidUIDEpoch, // the UIDVALIDITY changed: every server-backed row is obsolete
        fullMembership,  // rows whose UID the server no longer holds
        entireMailbox,   // every row, local-only ones included
    };
    Kind kind = Kind::entireMailbox;
    store::Uuid accountID;
    std::unordered_set<std::int64_t> remoteUIDs;

    static MessageDeletionScope invalidUIDEpoch(store::Uuid accountID) {
        return {Kind::invalidUIDEpoch, accountID, {}};
    }
    static MessageDeletionScope fullMembership(std::unordered_set<std::int64_t> remoteUIDs) {
        return {Kind::fullMembership, {}, std::move(remoteUIDs)};
    }
    static MessageDeletionScope entireMailbox() { return {}; }
};

// The (uid, id) of the last row of a full page; the next page starts after it.
struct MessageDeletionCursor {
    std::int64_t uid = 0;
    store::Uuid id;
};

// An asynchronous guard run between the network steps of a fetch.
using SyncCheckpoint = std::function<asio::awaitable<void>()>;

// What an account sync did: the applied mailboxes in path order, the
// failures by path, every removed message id, and those of the list phase
// that it saved itself.
struct AccountSyncResult {
    std::vector<MailboxSyncApplyResult> applyResults;
    std::map<std::string, std::string> failures;
    std::vector<store::Uuid> removedMessageIDs;
    std::vector<store::Uuid> committedListRemovals;
};

using MailboxSyncFetchResult = std::variant<MailboxSyncPayload, MailboxSyncFailure>;

class SyncEngine {
public:
    using CommitCallback = std::function<void(const std::vector<store::Uuid>&)>;

    static constexpr std::size_t pageSize = 500;
    static constexpr std::uint32_t windowSpan = 499;
    static constexpr int maximumApplyAttempts = 4;

    SyncEngine(std::shared_ptr<store::ObjectContext> modelContext,
               std::shared_ptr<SyncConnectionPooling> connectionPool, foundation::BlockingPool& blockingPool,
               CommitCallback didCommitMailboxListChanges, CommitCallback didCommitMessageDeletions,
               MailboxSyncApplyTestHooks applyTestHooks = {});
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    const std::shared_ptr<store::ObjectContext>& modelContext() const { return modelContext_; }
    std::int64_t maxConcurrentMailboxSyncs() const { return maxConcurrentMailboxSyncs_; }
    std::int64_t lastApplyCandidateCount() const { return lastApplyCandidateCount_; }
    const MailboxSyncApplyMetrics& lastApplyMetrics() const { return lastApplyMetrics_; }
    const MailboxDeletionMetrics& lastDeletionMetrics() const { return lastDeletionMetrics_; }

    // Fetches and applies one stored mailbox over `service`. No result when
    // the row has no account or vanished before the apply.
    asio::awaitable<std::optional<MailboxSyncApplyResult>>
    syncMailbox(model::Mailbox mailbox, std::shared_ptr<MailboxSyncServicing> service, MailboxSyncMode mode);

    // Fails with CancellationError for a cancelled task and with
    // SyncCoordinatorError when the account is gone, deleted or disabled.
    asio::awaitable<void> ensureSyncAllowed(store::ObjectId account);

    // Reads one mailbox from the server; writes nothing. Runs on the caller's
    // executor, so the driver and the concurrent account sync share it.
    static asio::awaitable<MailboxSyncPayload> fetchMailboxPayload(MailboxSyncTarget target, MailboxSyncMode mode,
                                                                   std::shared_ptr<MailboxSyncServicing> service,
                                                                   SyncCheckpoint checkpoint);
    // One header per UID, ascending; a light copy (cut to the byte budget)
    // is never replaced by a later full copy of the same UID.
    static std::vector<IMAPMessageHeader> uniqueHeadersByUID(std::vector<IMAPMessageHeader> headers);

    // Writes one payload and returns what the view context now holds.
    asio::awaitable<std::optional<MailboxSyncApplyResult>> applyMailboxSyncPayload(MailboxSyncPayload payload);

    // The header apply inside `context`, unsaved. No result when the mailbox
    // has no row there.
    static std::optional<ContextMailboxSyncApplyResult>
    applyPayload(const MailboxSyncPayload& payload, store::ObjectContext& context, bool deletionsHandledSeparately);

    // Removes the scope's rows of a mailbox in pages of 500, each saved,
    // merged into the view context and reported to `onCommit` before the
    // next. With `guardViewContext`, stops with MailboxSyncApplyDeferralError
    // as soon as the view context holds unsaved edits; saved pages stay.
    asio::awaitable<MailboxDeletionMetrics> deleteMessagesInBoundedPages(MessageDeletionScope scope,
                                                                         store::ObjectId mailbox,
                                                                         CommitCallback onCommit,
                                                                         bool guardViewContext);

    // Whether more than 500 stored server-backed rows of the mailbox have a
    // UID outside `remoteUIDs`; reads in pages and stops once that is known.
    static bool exceedsMissingMessageLimit(store::ObjectContext& context, const store::ObjectId& mailbox,
                                           const std::unordered_set<std::int64_t>& remoteUIDs);

    static constexpr std::int64_t deletionThreshold = 500;

    // A row moved here locally whose move the server has not confirmed.
    static bool isPendingMoveIntoMailbox(const model::Message& message, const model::Mailbox& mailbox);
    // Whether a stored row of `mailbox` the server does not report stays:
    // local rows and rows that a pending local action on this very mailbox
    // (by the server's names it kept) still needs.
    static bool shouldKeepMissingMessage(const model::Message& message, const model::Mailbox& mailbox);
    // Rows moved into `mailbox` locally, by Message-ID; one per ID, the
    // latest pending action winning.
    static std::unordered_map<std::string, model::Message>
    pendingMoveInsByMessageID(const std::vector<model::Message>& candidates, const model::Mailbox& mailbox);
    // Local drafts with a server identity, by their stable draft ID.
    using LocalDraftIndex = std::unordered_map<store::Uuid, std::vector<model::Message>>;
    static bool isRemoteDraftCandidate(const model::Message& message);
    static LocalDraftIndex localDraftIndex(const std::vector<model::Message>& candidates);
    // Ends the restorations whose revision `header` shows back on the server.
    static void completeDraftRestorations(const IMAPMessageHeader& header, const model::Mailbox& mailbox,
                                          const std::vector<store::ManagedObject*>& restoringCleanups,
                                          store::ObjectContext& context);
    // True when a local draft stands for `header`, which is then not stored;
    // binds that draft, or records a conflict on it.
    static bool matchServerDraftRevision(const IMAPMessageHeader& header, const model::Mailbox& mailbox,
                                         const LocalDraftIndex& drafts);
    static void markServerDraftSynchronized(const IMAPMessageHeader& header, model::Message& row,
                                            const model::Mailbox& mailbox);
    // The position in `sentCopies` of the local Sent copy `header` is the
    // server's copy of: by Message-ID, else by subject, sender, recipients
    // and a date close enough.
    static std::optional<std::size_t> matchLocalSentCopy(const IMAPMessageHeader& header,
                                                         const std::vector<model::Message>& sentCopies);

    // Clears on the next successful sync; the caller saves.
    void recordMailboxSyncError(const store::Uuid& accountId, const std::string& mailboxPath,
                                const std::string& message);

    // Removes the rows of messages the server expunged (by UID SEARCH ALL),
    // and refreshes the mailbox's counters; a renumbered mailbox is synced
    // in full instead. Small removals stay unsaved in the view context.
    asio::awaitable<std::optional<MailboxSyncApplyResult>>
    reconcileServerDeletions(model::Mailbox mailbox, std::shared_ptr<MailboxSyncServicing> service);

    // Mailbox rows and the mailbox list: deletion in bounded pages, the
    // list apply, and the account sync with its concurrent fetches.
    asio::awaitable<bool> deleteMailboxWithMessages(model::Mailbox mailbox, CommitCallback onCommit);
    // `listedPaths` in composed (NFC) form, as the list sync forms them. A
    // row keeping a server name is listed only under that name, when the
    // list gave names (`listedServerNames` not empty): another mailbox
    // whose name decodes alike may hold its path.
    static bool isStaleMailbox(const model::Mailbox& mailbox, const std::set<std::string>& listedPaths,
                               const std::set<std::string>& listedServerNames = {});
    asio::awaitable<AccountSyncResult> syncAccountMailboxes(model::EmailAccount account, SyncMode mode);
    asio::awaitable<std::vector<store::Uuid>> refreshMailboxList(model::EmailAccount account,
                                                                 std::shared_ptr<MailboxSyncServicing> service,
                                                                 bool removeVanishedMailboxes);
    std::vector<store::Uuid> applyMailboxList(const std::vector<IMAPMailboxInfo>& entries, model::EmailAccount account,
                                              bool removeVanishedMailboxes);
    static MailboxSyncMode mailboxSyncMode(const model::Mailbox& mailbox, SyncMode mode);
    // Never fails: every error becomes the mailbox's failure.
    asio::awaitable<MailboxSyncFetchResult> fetchPayloadOnTransientConnection(MailboxSyncTarget target,
                                                                              MailboxSyncMode mode,
                                                                              model::EmailAccountSnapshot account,
                                                                              SyncCheckpoint checkpoint);
    // The same over the account's signed-in connection, which stays open.
    static asio::awaitable<MailboxSyncFetchResult>
    fetchPayloadOnSignedInConnection(MailboxSyncTarget target, MailboxSyncMode mode,
                                     std::shared_ptr<MailboxSyncServicing> connection, SyncCheckpoint checkpoint);

private:
    struct PersistedMailboxSyncApplyResult;
    std::optional<MessageDeletionScope> runDeletionPreflight(const store::ObjectId& mailbox,
                                                             const MailboxSyncPayload& payload);
    PersistedMailboxSyncApplyResult runApplyTransaction(const MailboxSyncPayload& payload,
                                                        bool deletionsHandledSeparately);
    MailboxSyncApplyResult resolvePersisted(const PersistedMailboxSyncApplyResult& persisted,
                                            model::Mailbox fallbackMailbox);
    void resetFigures();
    void evictHandedOnMessages();
    struct PersistedMailboxDeletion;
    asio::awaitable<void> pruneLargeStaleMailboxes(model::EmailAccount account,
                                                   const std::vector<IMAPMailboxInfo>& entries);
    asio::awaitable<bool> saveMailboxListChanges(bool shouldSave, std::vector<store::Uuid> removedMessageIDs);
    asio::awaitable<std::vector<MailboxSyncApplyResult>>
    syncMailboxTargets(std::vector<std::pair<MailboxSyncTarget, MailboxSyncMode>> work,
                       model::EmailAccountSnapshot account, store::ObjectId accountObject,
                       std::shared_ptr<MailboxSyncServicing> signedIn, std::optional<std::size_t> signedInTarget,
                       std::map<std::string, std::string>& failures);

    const std::shared_ptr<store::ObjectContext> modelContext_;
    const std::shared_ptr<SyncConnectionPooling> connectionPool_;
    foundation::BlockingPool& blockingPool_;
    const std::int64_t maxConcurrentMailboxSyncs_ = 3;
    const CommitCallback didCommitMailboxListChanges_;
    const CommitCallback didCommitMessageDeletions_;
    const MailboxSyncApplyTestHooks applyTestHooks_;
    const std::shared_ptr<spdlog::logger> logger_;

    std::int64_t lastApplyCandidateCount_ = 0;
    MailboxSyncApplyMetrics lastApplyMetrics_;
    MailboxDeletionMetrics lastDeletionMetrics_;
    // New rows the applies loaded into the view context for their callers;
    // see evictHandedOnMessages.
    std::vector<store::ObjectId> handedOnMessages_;
};

// Returns once `context` has merged the save that published `notice`.
// Tied to the notice's generation, so it cannot wait for a merge that will
// never come: a context that does not merge by itself gets the notice
// merged here. A failing merge is logged as a fault and thrown to the
// caller as a SyncPersistenceFailure labelled `reason`.
asio::awaitable<void> awaitMergeOfSave(std::shared_ptr<store::ObjectContext> context,
                                       std::shared_ptr<const store::SaveNotice> notice, std::string reason);

// A page of 500 rows of a mailbox in (uid, id) order after `cursor`; only
// server-backed rows (uid > 0) when asked.
store::FetchRequest messagePageRequest(const store::ObjectId& mailbox, bool serverBackedOnly,
                                       const std::optional<MessageDeletionCursor>& cursor);

// The Mailbox row of an account and path in `context`, or none. With the
// server's name, among rows sharing the path the one that keeps that name,
// else one that keeps no name.
std::optional<model::Mailbox> findSyncedMailbox(store::ObjectContext& context, const store::Uuid& accountId,
                                                const std::string& path,
                                                const std::optional<std::string>& serverName = std::nullopt);

} // namespace varek::services
