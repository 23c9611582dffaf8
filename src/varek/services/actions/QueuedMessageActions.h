#pragma once
// The queued message actions over the sync coordinator's core: what the
// views do to messages (read, flag, move, archive, junk, delete, Undo),
// applied to the store at once and replayed to the servers later by one
// processing run at a time.
//
// Built once by makeSyncServices and owned by the core, which it reaches by
// reference. Every member runs on the main thread. Tasks hold the core (as
// before, weakly or for their run) and reach the actions through it, so the
// actions never outlive the core they work on. The member functions are
// defined in QueuedMessageActions*.cpp files by topic.
#include "varek/foundation/Async.h"
#include "varek/foundation/Observable.h"
#include "varek/foundation/Resumption.h"
#include "varek/model/actions/MessageMutationReceipt.h"
#include "varek/model/actions/PendingMessageMutationPolicy.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/services/actions/PendingActionCleanup.h"
#include "varek/services/imap/IMAPMutationTypes.h"
#include "varek/services/imap/IMAPValues.h"
#include "varek/services/sync/PendingActionProcessing.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/TransactionalMutation.h"
#include "varek/store/Value.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::services {

class IMAPMessageMutationTransport;
class IMAPService;
class PendingMessageMutation;
class SyncCoordinator;

class QueuedMessageActions final : public PendingActionProcessing {
public:
    using MessageMutationTransportFactory =
        std::function<std::shared_ptr<IMAPMessageMutationTransport>(std::shared_ptr<IMAPService>)>;

    // What only the actions are built over.
    struct Dependencies {
        // None: the service itself, as the transport.
        MessageMutationTransportFactory messageMutationTransportFactory;
        store::ContextSaver messageMutationSaver = store::defaultContextSaver;
    };

    QueuedMessageActions(SyncCoordinator& core, Dependencies dependencies);
    QueuedMessageActions(const QueuedMessageActions&) = delete;
    QueuedMessageActions& operator=(const QueuedMessageActions&) = delete;

    // The transport queued actions are replayed over for a service.
    const MessageMutationTransportFactory& messageMutationTransportFactory() const {
        return messageMutationTransportFactory_;
    }
    const store::ContextSaver& messageMutationSaver() const { return messageMutationSaver_; }

    // Written by the replay of queued message actions.
    foundation::Observable<bool> isProcessingPendingActions{false};
    foundation::Observable<bool> pendingProcessingRequested{false};
    foundation::Observable<std::vector<std::shared_ptr<foundation::detail::Resumption<>>>, foundation::NeverEqual>
        pendingProcessingWaiters;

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
    void applyQueuedMove(const std::vector<model::Message>& messages, const model::Mailbox& destination) override;
    LocalPendingActionCompletion queueDelete(const std::vector<model::Message>& messages);
    // After the save that deleted local messages.
    void cleanUpDeletedMessageFiles(const std::vector<store::Uuid>& draftIDs,
                                    const std::vector<LocalArchiveMessageArtifact>& artifacts);
    // Several mailboxes of one role: the lowest sort order, then path.
    std::optional<model::Mailbox> specialMailbox(const model::EmailAccount& account,
                                                 std::string_view role) const override;

    // The processing run: replays queued flag changes, then carries each
    // due move and delete through its receipt. One run at a time; a caller
    // that finds one running waits for it and then runs its own.
    asio::awaitable<bool> processPendingActions(std::optional<model::EmailAccount> account) override;
    // Returns at once; during a run it only asks for one more run.
    void requestPendingActionProcessing(std::optional<model::EmailAccount> account) override;
    bool isPendingActionRunInProgress() const override { return isProcessingPendingActions.peek(); }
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

    // Settling without a server, and Undo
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
    // Marks the action "failed" with the invalid-data text (or, for a
    // mailbox it cannot tell apart, the ambiguous-mailbox one), undoing its
    // local effect where the source is known; a "failed" one is left alone.
    void rejectIncompletePendingActions(const std::vector<model::Message>& messages);
    void rejectIncompletePendingAction(model::Message message);
    // Whether an action queued before the server's names were kept names a
    // mailbox by a path several mailboxes of the account share.
    bool hasAmbiguousPendingMailbox(const model::Message& message) const;
    static void recordPendingActionConnectionError(model::EmailAccount account, const std::exception_ptr& error);
    // Undo of one move or delete (`from`: where the message is now; `to`:
    // where it goes back), each mailbox named by its path and, where the
    // caller knows it, the server's name. A still-local action is cancelled
    // in one transaction; otherwise every message of `from` on the server
    // whose own Message-ID is `messageID` is moved back and both mailboxes
    // are synchronised again. A mailbox named by a bare path that several
    // mailboxes share (and that the undone move kept no name for) is refused
    // with SyncCoordinatorError ambiguousMailbox before anything is sent.
    // Main thread.
    asio::awaitable<void> restoreMessage(std::string messageID, IMAPMailboxAddress from, IMAPMailboxAddress to,
                                         store::Uuid accountID);

private:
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
    // Takes the new moves of `messages` that share their source and
    // destination a set at a time: one observation, one
    // command per step for the set, one receipt transaction before and
    // after each. Leaves in `messages` what goes one by one. False when the
    // run must end now.
    asio::awaitable<bool> settleMutationBatches(std::vector<model::Message>& messages, model::EmailAccount account,
                                                std::shared_ptr<IMAPMessageMutationTransport> transport,
                                                bool supportsMove, bool supportsUIDPlus, bool& result);
    asio::awaitable<bool> runMutationBatch(std::vector<model::Message> batch, model::EmailAccount account,
                                           std::shared_ptr<IMAPMessageMutationTransport> transport, bool supportsMove,
                                           bool supportsUIDPlus, std::vector<model::Message>& oneByOne, bool& result);
    asio::awaitable<bool> settleMutationBatchFailure(std::exception_ptr failure, IMAPMessageMutationCommand command,
                                                     std::vector<model::MessageMutationReceipt>& receipts,
                                                     std::vector<model::Message>& messages, model::EmailAccount account,
                                                     std::shared_ptr<IMAPMessageMutationTransport> transport,
                                                     bool supportsMove, bool supportsUIDPlus, bool& result);
    void settleMutationFailure(std::exception_ptr failure, IMAPMessageMutationCommand command,
                               model::MessageMutationReceipt& receipt, model::Message& message,
                               model::EmailAccount& account);
    void finishPendingActionProcessing();
    void adoptUndoneRows(const std::optional<model::Message>& pending, const std::vector<std::uint32_t>& movedUIDs,
                         const std::string& messageID, const IMAPMailboxAddress& fromName,
                         const IMAPMailboxAddress& toName, const store::Uuid& accountID);

    SyncCoordinator& core_;
    const MessageMutationTransportFactory messageMutationTransportFactory_;
    const store::ContextSaver messageMutationSaver_;
};

} // namespace varek::services
