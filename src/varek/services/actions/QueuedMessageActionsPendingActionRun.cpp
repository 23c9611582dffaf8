// The processing run: replays queued flag changes, settles what needs no
// server, then takes each account under an activity lease with its cached
// connection: new moves that share a source and destination go as sets,
// every other due move or delete goes to the receipt resume. One
// run at a time per coordinator; callers queue behind it, and triggers that
// arrive meanwhile lead to exactly one more run for all accounts.

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/actions/IMAPMessageMutationTransport.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/services/actions/QueuedMessageActions.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/imap/IMAPService.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include <map>

namespace varek::services {

namespace {

// The task's cancellation, read from the state the caller takes with
// `co_await asio::this_coro::cancellation_state`: that never suspends and so
// never throws, where awaiting a coroutine of a cancelled task would.
bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

struct LoadedActions {
    std::vector<model::Message> messages;
    std::unordered_map<store::Uuid, model::MessageMutationReceipt> receipts;
};

LoadedActions loadPendingActions(store::ObjectContext& context, const std::optional<model::EmailAccount>& account) {
    LoadedActions loaded;
    auto messages = store::Predicate::notNil("pendingActionRaw");
    if (account) messages = messages && store::Predicate::equal("mailbox.account.id", account->id());
    for (store::ManagedObject* row :
         context.fetch(store::FetchRequest(std::string(model::Message::entityName), messages)))
        loaded.messages.emplace_back(*row);
    std::optional<store::Predicate> receipts;
    if (account) receipts = store::Predicate::equal("accountID", account->id());
    for (store::ManagedObject* row :
         context.fetch(store::FetchRequest(std::string(model::MessageMutationReceipt::entityName), receipts))) {
        model::MessageMutationReceipt receipt(*row);
        // One receipt per message: the store's uniqueness rule keeps a
        // second from arising; should one exist, the first found is used.
        loaded.receipts.try_emplace(receipt.messageID(), receipt);
    }
    return loaded;
}

// A run for a task or hook that holds the coordinator weakly: nothing when
// it is gone by then.
asio::awaitable<bool> processFor(std::weak_ptr<SyncCoordinator> coordinator,
                                 std::optional<model::EmailAccount> account) {
    auto self = coordinator.lock();
    if (!self) co_return false;
    co_return co_await self->actions().processPendingActions(std::move(account));
}

} // namespace

void QueuedMessageActions::requestPendingActionProcessing(std::optional<model::EmailAccount> account) {
    if (account && core_.isAccountRemovalReserved(account->id())) return;
    if (isProcessingPendingActions.peek()) {
        pendingProcessingRequested.set(true);
        return;
    }
    foundation::spawnTask(core_.mainExecutor(), processFor(core_.weak_from_this(), std::move(account)));
}

asio::awaitable<bool> QueuedMessageActions::processPendingActions(std::optional<model::EmailAccount> account) {
    for (;;) {
        if (account ? core_.isAccountRemovalReserved(account->id()) : !core_.accountRemovalReservations.peek().empty())
            co_return true;
        if (!core_.modelContext.peek()) co_return false;
        if (!isProcessingPendingActions.peek()) break;
        // A waiter runs on its own afterwards; it never takes over the
        // result of the run it waited for.
        const bool throwing = co_await asio::this_coro::throw_if_cancelled();
        co_await asio::this_coro::throw_if_cancelled(false);
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [this](auto handler) {
                std::shared_ptr<foundation::detail::Resumption<>> continuation =
                    foundation::detail::makeResumption<>(std::move(handler));
                modifyObservable(pendingProcessingWaiters, [&](auto& waiters) { waiters.push_back(continuation); });
            },
            asio::use_awaitable);
        co_await asio::this_coro::throw_if_cancelled(throwing);
        if (cancelled(co_await asio::this_coro::cancellation_state)) co_return false;
    }
    isProcessingPendingActions.set(true);
    bool result = false;
    std::exception_ptr failure;
    try {
        result = co_await runPendingActions(std::move(account));
    } catch (...) {
        failure = std::current_exception();
    }
    finishPendingActionProcessing();
    if (failure) {
        // A cancelled task ends the run early; anything else escaped a step
        // that handles its own failures, and is reported the same way.
        const std::string description = foundation::describeError(failure);
        if (!cancelled(co_await asio::this_coro::cancellation_state)) {
            core_.lastError.set(failure);
            core_.logger()->error("Failed to process pending actions: {}", description);
        }
        co_return false;
    }
    co_return result;
}

void QueuedMessageActions::finishPendingActionProcessing() {
    isProcessingPendingActions.set(false);
    auto waiters = pendingProcessingWaiters.peek();
    pendingProcessingWaiters.set({});
    for (auto& waiter : waiters)
        waiter->resume();
    if (pendingProcessingRequested.peek()) {
        pendingProcessingRequested.set(false);
        foundation::spawnTask(core_.mainExecutor(), processFor(core_.weak_from_this(), std::nullopt));
    }
}

asio::awaitable<bool> QueuedMessageActions::runPendingActions(std::optional<model::EmailAccount> account) {
    const bool replayed = co_await replayFlagMutations(account);
    if (!replayed && lastErrorIsPersistenceFailure()) co_return false;

    auto& context = *core_.modelContext.peek();
    LoadedActions loaded;
    try {
        loaded = loadPendingActions(context, account);
    } catch (const std::exception& error) {
        core_.logger()->error("Failed to load pending message actions: {}", error.what());
        core_.lastError.set(std::current_exception());
        co_return false;
    }

    // In-flight actions without a receipt cannot be verified: parked.
    std::vector<model::Message> legacy;
    std::unordered_set<store::ObjectId> quarantined;
    for (const auto& message : loaded.messages) {
        if (message.pendingActionStatusRaw() == model::rawValue(model::MessagePendingActionStatus::processing) &&
            !loaded.receipts.contains(message.id())) {
            legacy.push_back(message);
            quarantined.insert(message.object().objectId());
        }
    }
    try {
        if (!legacy.empty()) {
            saveMutationTransaction("legacy message mutation quarantine",
                                    [&] { quarantineLegacyProcessingActions(legacy, context); });
        }
    } catch (const SyncPersistenceFailure&) {
        co_return false;
    }
    bool result = legacy.empty() && replayed;

    std::vector<model::Message> local;
    std::vector<model::Message> server;
    for (const auto& message : loaded.messages) {
        if (!message.isLive() || !isEligibleForPendingActionProcessing(message, quarantined, loaded.receipts)) continue;
        (message.uid() < 1 ? local : server).push_back(message);
    }
    if (!local.empty()) {
        LocalPendingActionCompletion completed;
        try {
            saveMutationTransaction("local pending message actions",
                                    [&] { completed = completeLocalPendingActions(local, context); });
        } catch (const SyncPersistenceFailure&) {
            co_return false;
        }
        cleanUpDeletedMessageFiles(completed.deletedDraftIDs, completed.localArchiveArtifacts);
        if (!completed.deletedMessageIDs.empty())
            foundation::spawnTask(core_.mainExecutor(), core_.removeStaleSpotlightItems(completed.deletedMessageIDs));
    }

    std::vector<model::Message> invalid;
    std::vector<model::Message> valid;
    // An action that has no receipt yet names its mailboxes only by what it
    // kept when queued; one that cannot tell look-alikes apart is refused
    // rather than sent to whichever the path finds first.
    for (const auto& message : server) {
        const bool refused = isIncompletePendingAction(message) ||
                             (!loaded.receipts.contains(message.id()) && hasAmbiguousPendingMailbox(message));
        (refused ? invalid : valid).push_back(message);
    }
    if (!invalid.empty()) {
        try {
            saveMutationTransaction("invalid pending message actions",
                                    [&] { rejectIncompletePendingActions(invalid); });
        } catch (const SyncPersistenceFailure&) {
            co_return false;
        }
        result = false;
    }

    for (const auto& [accountID, messages] : groupMessagesByAccount(valid)) {
        if (!co_await processAccountGroup(accountID, messages, result)) co_return false;
    }
    co_return result;
}

std::map<std::optional<store::Uuid>, std::vector<model::Message>>
QueuedMessageActions::groupMessagesByAccount(const std::vector<model::Message>& messages) {
    std::map<std::optional<store::Uuid>, std::vector<model::Message>> groups;
    for (const auto& message : messages) {
        auto mailbox = message.mailbox();
        auto owner = mailbox ? mailbox->account() : std::nullopt;
        groups[owner ? std::optional(owner->id()) : std::nullopt].push_back(message);
    }
    return groups;
}

// False when the run must end now (a store failure or cancellation).
asio::awaitable<bool> QueuedMessageActions::processAccountGroup(const std::optional<store::Uuid>& accountID,
                                                                const std::vector<model::Message>& messages,
                                                                bool& result) {
    auto first = messages.front().mailbox();
    auto account = first ? first->account() : std::nullopt;
    if (!accountID || !account) {
        try {
            saveMutationTransaction("orphaned pending message actions",
                                    [&] { rejectIncompletePendingActions(messages); });
        } catch (const SyncPersistenceFailure&) {
            co_return false;
        }
        result = false;
        co_return true;
    }
    if (!account->isEnabled()) co_return true;

    std::optional<SyncAccountActivityLease> lease;
    std::shared_ptr<IMAPMessageMutationTransport> transport;
    IMAPCapabilities capabilities;
    std::exception_ptr failure;
    try {
        lease = core_.beginAccountActivity(account->id());
        co_await core_.ensureAccountCanSync(*account);
        auto service = co_await core_.accountManager()->imapService(account->snapshot());
        const auto& factory = messageMutationTransportFactory();
        transport = factory ? factory(service) : makeIMAPServiceMutationTransport(service);
        capabilities = co_await transport->service()->capabilities();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (lease) core_.endAccountActivity(*lease);
        if (!account->isEnabled() || cancelled(co_await asio::this_coro::cancellation_state)) co_return true;
        core_.lastError.set(failure);
        try {
            saveMutationTransaction("pending action connection error",
                                    [&] { recordPendingActionConnectionError(*account, failure); });
        } catch (const SyncPersistenceFailure&) {
            co_return false;
        }
        core_.logger()->error("Failed to process pending actions: {}", foundation::describeError(failure));
        result = false;
        co_return true;
    }

    auto oneByOne = messages;
    if (!co_await settleMutationBatches(oneByOne, *account, transport, capabilities.supportsMove,
                                        capabilities.supportsUIDPlus, result)) {
        core_.endAccountActivity(*lease);
        co_return false;
    }
    for (const auto& message : oneByOne) {
        if (cancelled(co_await asio::this_coro::cancellation_state)) {
            core_.endAccountActivity(*lease);
            co_return false;
        }
        if (!account->isEnabled()) break;
        if (!message.isLive()) continue;
        if (!co_await resumeMessageMutation(message, *account, transport, capabilities.supportsMove,
                                            capabilities.supportsUIDPlus)) {
            if (lastErrorIsPersistenceFailure()) {
                core_.endAccountActivity(*lease);
                co_return false;
            }
            result = false;
        }
    }
    core_.endAccountActivity(*lease);
    co_return true;
}

} // namespace varek::services
