// Sends the due rows of the flag queue to the servers, one UID STORE per
// group of rows that share a mailbox epoch, a flag and a desired state, and
// settles every row: accepted rows leave the queue, passing failures retry
// later, rows whose server identity can no longer be trusted wait for review.

#include "varek/foundation/Localization.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/actions/PendingMessageMutationPolicy.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/services/actions/QueuedMessageActions.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/imap/IMAPService.h"
#include "varek/services/sync/PendingMessageMutationQueue.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/persistence/MailEntityKeys.h"

namespace varek::services {

namespace {

std::string remoteIdentityText() {
    return PendingMessageMutationError(PendingMessageMutationError::Case::remoteIdentityUnavailable).what();
}

std::string uidValidityChangedText() {
    return foundation::Localization::text(
        "mutation.error.uidvalidity_changed",
        "The mailbox identity changed on the server. Review this pending flag change.");
}

} // namespace

bool QueuedMessageActions::mutationBelongsToReplayGroup(const PendingMessageMutation& row,
                                                        const model::PendingMutationReplayGroup& group) const {
    const auto& object = row.object();
    if (object.context() != core_.modelContext.peek().get() || object.isDeleted()) return false;
    if (row.accountID() != group.accountID || row.mailboxID() != group.mailboxID ||
        row.mailboxPath() != group.mailboxPath || row.uidValidity() != group.uidValidity)
        return false;
    const auto flag = row.flag();
    if (!flag || *flag != group.flag) return false;
    if (flag->kind() == model::MessageMutationFlag::Kind::keyword &&
        !model::MessageMutationFlag::isValidKeyword(flag->keywordText()))
        return false;
    if (row.desiredState() != group.desiredState) return false;
    const auto uid = model::storedUIDValidity(row.uid());
    return uid && std::find(group.uids.begin(), group.uids.end(), *uid) != group.uids.end();
}

bool QueuedMessageActions::mutationStillAddressesMessage(const PendingMessageMutation& row) const {
    auto message = row.message();
    if (!message || !message->isLive()) return false;
    auto mailbox = message->mailbox();
    if (!mailbox) return false;
    auto account = mailbox->account();
    if (isPendingMoveOrDelete(message->pendingActionRaw())) {
        // Only a queued move or delete still leaves the message where the
        // row says; once its commands started, the UID may be gone.
        return message->pendingActionStatusRaw() == model::rawValue(model::MessagePendingActionStatus::queued) &&
               message->pendingSourceMailboxPath() == std::optional(row.mailboxPath()) &&
               message->object().optional(store::keys::message::pendingSourceUID) == std::optional(row.uid()) &&
               account && account->id() == row.accountID();
    }
    return mailbox->id() == row.mailboxID() && mailbox->path() == row.mailboxPath() && account &&
           account->id() == row.accountID() && message->uid() == row.uid();
}

asio::awaitable<bool> QueuedMessageActions::replayFlagMutations(std::optional<model::EmailAccount> account) {
    auto context = core_.modelContext.peek();
    auto queue = core_.messageMutationQueue.peek();
    if (!context || !queue) co_return false;
    std::vector<PendingMessageMutation> due;
    try {
        due = queue->dueMutations(account ? std::optional(account->id()) : std::nullopt, core_.now());
    } catch (const std::exception& error) {
        core_.lastError.set(std::current_exception());
        core_.logger()->error("Failed to load queued flag mutations: {}", error.what());
        co_return false;
    }
    if (due.empty()) co_return true;

    std::vector<store::ManagedObject*> rows;
    for (const auto& row : due)
        rows.push_back(&row.object());
    bool result = true;
    for (const auto& group : model::PendingMessageMutationPolicy::replayGroups(rows)) {
        if (!co_await replayFlagGroup(group, due)) result = false;
    }
    try {
        messageMutationSaver()(*context);
    } catch (const std::exception& error) {
        core_.lastError.set(
            std::make_exception_ptr(SyncPersistenceFailure("queued flag mutations", std::current_exception())));
        core_.logger()->error("Failed to persist queued flag mutation results: {}", error.what());
        co_return false;
    }
    co_return result;
}

asio::awaitable<bool> QueuedMessageActions::replayFlagGroup(const model::PendingMutationReplayGroup& group,
                                                            const std::vector<PendingMessageMutation>& due) {
    auto queue = core_.messageMutationQueue.peek();
    std::vector<PendingMessageMutation> live;
    std::vector<PendingMessageMutation> stale;
    for (const auto& row : due) {
        if (!mutationBelongsToReplayGroup(row, group)) continue;
        (mutationStillAddressesMessage(row) ? live : stale).push_back(row);
    }
    bool result = true;
    if (!stale.empty()) {
        queue->markNeedsReview(stale, remoteIdentityText());
        result = false;
    }
    if (live.empty()) co_return result;

    auto mailbox = core_.fetchMailboxByID(group.mailboxID);
    auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account || account->id() != group.accountID || mailbox->path() != group.mailboxPath) {
        queue->markNeedsReview(live, remoteIdentityText());
        co_return false;
    }
    // A renumbered mailbox would apply the change to other messages; the
    // server is not asked at all.
    if (mailbox->uidValidity() != std::optional(group.uidValidity)) {
        queue->markNeedsReview(live, uidValidityChangedText());
        co_return false;
    }
    if (!account->isEnabled()) co_return result;

    model::PendingMutationReplayGroup replay = group;
    replay.uids.clear();
    for (const auto& row : live) {
        if (auto uid = model::storedUIDValidity(row.uid())) replay.uids.push_back(*uid);
    }
    std::optional<SyncAccountActivityLease> lease;
    std::exception_ptr failure;
    try {
        lease = core_.beginAccountActivity(account->id());
        co_await core_.ensureAccountCanSync(*account);
        auto service = co_await core_.accountManager()->imapService(account->snapshot());
        co_await core_.ensureAccountCanSync(*account);
        co_await service->storeFlags(replay, mailbox->serverName());
    } catch (...) {
        failure = std::current_exception();
    }
    if (lease) core_.endAccountActivity(*lease);
    if (!failure) {
        // Only rows that still ask for what the server just accepted are
        // settled; a row the user changed meanwhile stays due as it is now.
        std::vector<PendingMessageMutation> settled;
        for (const auto& row : live) {
            const auto& object = row.object();
            if (object.context() != core_.modelContext.peek().get() || object.isDeleted()) continue;
            if (row.desiredState() != group.desiredState || row.flag() != std::optional(group.flag)) continue;
            settled.push_back(row);
        }
        queue->removeCompleted(settled);
        co_return result;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const IMAPMessageMutationError& error) {
        if (error.kind() == IMAPMessageMutationError::Case::mailboxEpochChanged) {
            queue->markNeedsReview(live, uidValidityChangedText());
            co_return false;
        }
    } catch (...) {}
    const std::string description = foundation::describeError(failure);
    core_.lastError.set(failure);
    account->setSyncError(description);
    queue->markRetrying(live, description);
    core_.logger()->info("Queued flag mutations remain pending: {}", description);
    co_return false;
}

} // namespace varek::services
