// The whole sync and the sync of one account: status, ownership, the
// engine's account run, and what its results turn into (the account's sync
// date and error, dispatch, announcement, index upkeep).
#include "varek/foundation/Localization.h"
#include "varek/foundation/Log.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/services/sync/SyncEngine.h"

namespace varek::services {

namespace {

using foundation::Localization;

bool isInbox(const model::Mailbox& mailbox) {
    return model::mailboxTypeFromRawValue(mailbox.specialUseRaw()) == model::MailboxType::inbox;
}

std::vector<store::Uuid> withoutAny(const std::vector<store::Uuid>& ids, const std::set<store::Uuid>& first,
                                    const std::vector<store::Uuid>& second) {
    const std::set<store::Uuid> excluded(second.begin(), second.end());
    std::vector<store::Uuid> left;
    for (const auto& id : ids)
        if (!first.contains(id) && !excluded.contains(id)) left.push_back(id);
    return left;
}

} // namespace

std::vector<model::EmailAccount> SyncCoordinator::fetchSyncableAccounts() {
    using store::Predicate;
    const auto context = modelContext.peek();
    std::vector<model::EmailAccount> accounts;
    if (!context) return accounts;
    const store::FetchRequest request(
        std::string(model::EmailAccount::entityName),
        Predicate::equal("isEnabled", true) &&
            (Predicate::isNil("accountKindRaw") ||
             Predicate::notEqual("accountKindRaw", std::string(model::EmailAccount::localArchiveKindRaw))));
    for (auto* object : context->fetch(request))
        accounts.emplace_back(*object);
    return accounts;
}

void SyncCoordinator::reportActivity(const store::Uuid& accountID, model::MailActivityOutcome outcome,
                                     model::MailActivityCode code) {
    events_->send({SyncEvent::AccountSyncActivity{accountID, outcome, code}});
}

void SyncCoordinator::startIndexRemoval(std::vector<store::Uuid> messageIDs) {
    if (messageIDs.empty()) return;
    foundation::spawnTask(mainExecutor_, removeStaleSpotlightItems(std::move(messageIDs)));
}

asio::awaitable<bool> SyncCoordinator::syncAllAccounts(SyncMode mode) {
    const auto self = shared_from_this();
    if (!modelContext.peek() || isSyncing.peek()) co_return false;
    if (!accountRemovalReservations.peek().empty()) {
        lastError.set(
            std::make_exception_ptr(SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress)));
        co_return false;
    }
    isSyncing.set(true);
    lastError.set(nullptr);
    syncProgress.set(0.0);
    statusMessage.set(Localization::text("sync.status.starting", "Starting sync..."));
    bool allWell = true;

    if (roles_.ruleTriggers) {
        const bool rulesSettled = co_await roles_.ruleTriggers->processDueRuleEvaluations(std::nullopt);
        if (!rulesSettled) allWell = false;
    }
    if (!co_await pendingActions().processPendingActions(std::nullopt)) {
        allWell = false;
        if (isSyncPersistenceFailure(lastError.peek())) {
            finishSyncStatus(false);
            co_return false;
        }
    }

    std::vector<model::EmailAccount> accounts;
    try {
        accounts = fetchSyncableAccounts();
    } catch (...) {
        const auto error = std::current_exception();
        logger_->error("Failed to load accounts for sync: {}",
                       foundation::Log::personal(foundation::describeError(error)));
        lastError.set(error);
        finishSyncStatus(false);
        co_return false;
    }
    if (accounts.empty()) {
        syncProgress.set(1.0);
        finishSyncStatus(allWell);
        co_return allWell;
    }

    const auto count = static_cast<double>(accounts.size());
    for (std::size_t index = 0; index < accounts.size(); ++index) {
        auto& account = accounts[index];
        currentAccount.set(account);
        syncProgress.set(static_cast<double>(index) / count);
        std::exception_ptr failure;
        try {
            co_await syncAccount(account, mode);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            lastError.set(failure);
            if (isSyncPersistenceFailure(failure)) {
                finishSyncStatus(false);
                co_return false;
            }
            if (model::isLive(&account.object())) account.setSyncError(foundation::describeError(failure));
            allWell = false;
        }
        syncProgress.set(static_cast<double>(index + 1) / count);
    }

    try {
        if (const auto context = modelContext.peek()) context->save();
    } catch (...) {
        const auto error = std::current_exception();
        logger_->error("Failed to save sync changes: {}", foundation::Log::personal(foundation::describeError(error)));
        allWell = false;
        lastError.set(error);
    }
    finishSyncStatus(allWell);
    co_return allWell;
}

void SyncCoordinator::finishSyncStatus(bool succeeded) {
    isSyncing.set(false);
    currentAccount.set(std::nullopt);
    currentMailbox.set(std::nullopt);
    statusMessage.set(succeeded ? Localization::text("sync.status.complete", "Up to date")
                                : Localization::text("sync.status.failed", "Sync failed"));
}

void SyncCoordinator::notifyNewMessages(const model::EmailAccount& account, const std::vector<model::Message>& messages,
                                        bool notify) {
    if (!notify || messages.empty()) return;
    events_->send({SyncEvent::NewMessageDetails{account, messages}});
    events_->send({SyncEvent::NewMessages{account, static_cast<std::int64_t>(messages.size())}});
}

asio::awaitable<std::int64_t> SyncCoordinator::syncAccount(model::EmailAccount account, SyncMode mode) {
    const auto self = shared_from_this();
    const auto accountID = account.id();
    const auto code = mode == SyncMode::quick ? model::MailActivityCode::quickSync : model::MailActivityCode::fullSync;
    reportActivity(accountID, model::MailActivityOutcome::started, code);
    std::exception_ptr failure;
    std::int64_t announced = 0;
    try {
        announced = co_await runAccountSync(account, mode);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        reportActivity(accountID, model::MailActivityOutcome::failed, model::mailActivityCodeFromError(failure));
        std::rethrow_exception(failure);
    }
    reportActivity(accountID, model::MailActivityOutcome::succeeded, code);
    co_return announced;
}

asio::awaitable<std::int64_t> SyncCoordinator::runAccountSync(model::EmailAccount account, SyncMode mode) {
    if (!account.isEnabled() || account.isLocalArchive()) throw SyncCoordinatorError();
    const auto lease = co_await acquireAccountSyncSlot(account.id());
    std::exception_ptr failure;
    std::int64_t announced = 0;
    try {
        announced = co_await runOwnedAccountSync(account, mode);
    } catch (...) {
        failure = std::current_exception();
    }
    releaseAccountSyncOwner(lease);
    if (failure) std::rethrow_exception(failure);
    co_return announced;
}

// The run between acquiring the account and releasing it; every throw
// leaves the release to the caller.
asio::awaitable<std::int64_t> SyncCoordinator::runOwnedAccountSync(model::EmailAccount& account, SyncMode mode) {
    if (account.object().isDeleted() || !account.isEnabled()) throw SyncCoordinatorError();
    statusMessage.set(Localization::format("sync.status.syncing_account", "Syncing %@...", {account.displayName()}));
    co_await ensureAccountCanSync(account);
    if (roles_.ruleTriggers) co_await roles_.ruleTriggers->processDueRuleEvaluations(account.id());
    co_await ensureAccountCanSync(account);
    const bool actionsDone = co_await pendingActions().processPendingActions(account);
    if (!actionsDone && isSyncPersistenceFailure(lastError.peek())) std::rethrow_exception(lastError.peek());
    co_await ensureAccountCanSync(account);
    statusMessage.set(Localization::text("sync.status.fetching_mailboxes", "Fetching mailboxes..."));

    const auto engine = syncEngine.peek();
    if (!engine) co_return 0;
    statusMessage.set(Localization::text("sync.status.syncing_mailboxes", "Syncing mailboxes..."));
    currentMailbox.set(std::nullopt);
    co_await ensureAccountCanSync(account);

    const auto outcome = co_await engine->syncAccountMailboxes(account, mode);
    for (const auto& result : outcome.applyResults)
        currentMailbox.set(result.mailbox);

    std::vector<const MailboxSyncApplyResult*> committed;
    std::vector<const MailboxSyncApplyResult*> pending;
    std::vector<model::Message> committedInbox;
    std::vector<model::Message> pendingInbox;
    std::set<store::Uuid> committedRemovals;
    for (const auto& result : outcome.applyResults) {
        const bool isCommitted = result.persistenceDisposition == MailboxSyncPersistenceDisposition::alreadyCommitted;
        (isCommitted ? committed : pending).push_back(&result);
        if (isInbox(result.mailbox)) {
            auto& inbox = isCommitted ? committedInbox : pendingInbox;
            inbox.insert(inbox.end(), result.newMessages.begin(), result.newMessages.end());
        }
        if (isCommitted) committedRemovals.insert(result.removedMessageIDs.begin(), result.removedMessageIDs.end());
    }

    const auto accountID = account.id();
    for (const auto& [path, text] : outcome.failures)
        engine->recordMailboxSyncError(accountID, path, text);
    const auto failureCount = static_cast<std::int64_t>(outcome.failures.size());
    if (failureCount > 0) {
        account.setSyncError(SyncCoordinatorError::mailboxFailures(failureCount).errorDescription());
    } else if (actionsDone) {
        account.setLastSyncDate(now_());
        account.setSyncError(std::nullopt);
    } else if (!account.syncError()) {
        account.setSyncError(SyncCoordinatorError(SyncCoordinatorError::Case::pendingActionsFailed).errorDescription());
    }

    const bool notify = mode == SyncMode::quick;
    for (const auto* result : committed)
        handleNewMessages(*result, false);
    startIndexRemoval(std::vector<store::Uuid>(committedRemovals.begin(), committedRemovals.end()));
    notifyNewMessages(account, committedInbox, notify);

    saveContextIfChanged("account sync");

    for (const auto* result : pending)
        handleNewMessages(*result, false);
    startIndexRemoval(withoutAny(outcome.removedMessageIDs, committedRemovals, outcome.committedListRemovals));
    notifyNewMessages(account, pendingInbox, notify);

    if (failureCount > 0) throw SyncCoordinatorError::mailboxFailures(failureCount);
    if (!actionsDone) throw SyncCoordinatorError(SyncCoordinatorError::Case::pendingActionsFailed);
    co_return static_cast<std::int64_t>(committedInbox.size() + pendingInbox.size());
}

} // namespace varek::services
