// Undo of a move or delete. An action that never reached the server is
// cancelled in the store; otherwise the message is moved back on the server
// by its Message-ID and both mailboxes are synchronised again.
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/actions/MessagePendingAction.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/services/actions/QueuedMessageActions.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/imap/IMAPMutationOutcomes.h"
#include "varek/services/imap/IMAPService.h"
#include "varek/services/sync/MailboxDataHelpers.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/services/sync/SyncEngine.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include <algorithm>

namespace varek::services {

namespace {

using foundation::VarekError;
using store::FetchRequest;
using store::Predicate;

// Ends the account activity lease on every way out of the server way.
class LeaseScope {
public:
    LeaseScope(std::shared_ptr<SyncCoordinator> coordinator, SyncAccountActivityLease lease)
        : coordinator_(std::move(coordinator)), lease_(std::move(lease)) {}
    ~LeaseScope() { end(); }
    LeaseScope(const LeaseScope&) = delete;
    LeaseScope& operator=(const LeaseScope&) = delete;
    void end() {
        if (coordinator_) std::exchange(coordinator_, nullptr)->endAccountActivity(lease_);
    }

private:
    std::shared_ptr<SyncCoordinator> coordinator_;
    SyncAccountActivityLease lease_;
};

// Whether a kept path and server name can name `address`: the path alone
// when either side lacks the server's name.
bool keptNameMatches(const std::optional<std::string>& path, const std::optional<std::string>& serverName,
                     const IMAPMailboxAddress& address) {
    return path == address.path && (!serverName || !address.serverName || *serverName == *address.serverName);
}

// Whether `message` is the pending move from `to` into `from` that an undo
// takes back.
bool isUndoneMove(const model::Message& message, const IMAPMailboxAddress& from, const IMAPMailboxAddress& to) {
    return keptNameMatches(message.pendingDestinationMailboxPath(), message.pendingDestinationMailboxServerName(),
                           from) &&
           keptNameMatches(message.pendingSourceMailboxPath(), message.pendingSourceMailboxServerName(), to);
}

bool isAwaitingSync(const model::Message& message, const IMAPMailboxAddress& from, const IMAPMailboxAddress& to) {
    return message.isLive() &&
           message.pendingActionStatusRaw() == model::rawValue(model::MessagePendingActionStatus::awaitingSync) &&
           messagePendingActionFromRawValue(message.pendingActionRaw()) == MessagePendingAction::move &&
           isUndoneMove(message, from, to);
}

// The server's name the undo goes by: the caller's, else the one the undone
// move kept.
IMAPMailboxAddress withKeptName(IMAPMailboxAddress address, std::optional<std::string> kept) {
    if (!address.serverName) address.serverName = std::move(kept);
    return address;
}

bool isHandedToServer(const model::Message& message) {
    const auto status = model::messagePendingActionStatusFromRawValue(message.pendingActionStatusRaw().value_or(""));
    return status == model::MessagePendingActionStatus::processing ||
           status == model::MessagePendingActionStatus::awaitingSync;
}

} // namespace

// The rows that stood for the messages the undo has just moved back from
// `from`: the row of the undone move while it still waited for the
// destination's sync, and rows of `from` under a moved UID with the
// same Message-ID. Left alone, they would stay in `from` for good (a
// sync of recent mail does not notice a message gone from the top, and a
// row waiting for its move is kept there on purpose) beside the copy back
// at home. Each becomes a completed move home, waiting for the sync of
// `to`, which takes it over by its Message-ID.
void QueuedMessageActions::adoptUndoneRows(const std::optional<model::Message>& pending,
                                           const std::vector<std::uint32_t>& movedUIDs, const std::string& messageID,
                                           const IMAPMailboxAddress& fromName, const IMAPMailboxAddress& toName,
                                           const store::Uuid& accountID) {
    auto from = core_.fetchMailboxByPath(accountID, fromName.path, fromName.serverName);
    auto to = core_.fetchMailboxByPath(accountID, toName.path, toName.serverName);
    if (!from || !to) return;
    std::vector<model::Message> rows;
    if (pending && isAwaitingSync(*pending, fromName, toName)) rows.push_back(*pending);
    const auto wanted = normalizedMessageID(messageID);
    for (const auto& row : fetchMessagesByUID(*from, {movedUIDs.begin(), movedUIDs.end()}, *core_.modelContext.get())) {
        if (!row.isLive() || row.pendingActionRaw() || normalizedMessageID(row.messageId()) != wanted) continue;
        if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
    }
    if (rows.empty()) return;
    saveQueuedMessageChanges([&] {
        for (auto& row : rows) {
            const std::int64_t unread = row.isRead() ? 0 : 1;
            if (row.mailbox() == from) lowerMailboxCounts(*from, 1, unread);
            raiseMailboxCounts(*to, 1, unread);
            row.setMailbox(*to);
            row.setPendingActionRaw(std::string(rawValue(MessagePendingAction::move)));
            row.setPendingActionStatusRaw(
                std::string(model::rawValue(model::MessagePendingActionStatus::awaitingSync)));
            row.setPendingSourceMailbox(*from);
            row.setPendingDestinationMailbox(*to);
            row.object().set(store::keys::message::pendingActionDate, core_.now());
            row.object().set(store::keys::message::pendingSourceUID, std::optional<std::int64_t>());
            row.object().set(store::keys::message::pendingError, std::optional<std::string>());
        }
    });
}

asio::awaitable<void> QueuedMessageActions::restoreMessage(std::string messageID, IMAPMailboxAddress fromAddress,
                                                           IMAPMailboxAddress toAddress, store::Uuid accountID) {
    const auto self = core_.shared_from_this();
    const auto context = core_.modelContext.get();
    if (!context) co_return;
    if (core_.isAccountRemovalReserved(accountID))
        throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);

    std::optional<model::Message> pending;
    try {
        FetchRequest request(std::string(model::Message::entityName),
                             Predicate::equal("messageId", messageID) && Predicate::notNil("pendingActionRaw") &&
                                 Predicate::equal("pendingDestinationMailboxPath", fromAddress.path) &&
                                 Predicate::equal("pendingSourceMailboxPath", toAddress.path) &&
                                 Predicate::equal("mailbox.account.id", accountID));
        // Look-alike mailboxes share paths: the move between these two.
        for (auto* row : context->fetch(request)) {
            const model::Message candidate(*row);
            if (!isUndoneMove(candidate, fromAddress, toAddress)) continue;
            pending = candidate;
            break;
        }
    } catch (...) {
        core_.logger()->error("Failed to inspect pending restore operation: {}",
                              foundation::describeError(std::current_exception()));
        throw;
    }

    // Two mailboxes whose names decode alike share a path; the views and an
    // undone move name each by the server's name beside its path. A bare
    // path that several mailboxes share names none of them.
    fromAddress =
        withKeptName(std::move(fromAddress), pending ? pending->pendingDestinationMailboxServerName() : std::nullopt);
    toAddress = withKeptName(std::move(toAddress), pending ? pending->pendingSourceMailboxServerName() : std::nullopt);
    for (const auto* address : {&fromAddress, &toAddress}) {
        if (!address->serverName && core_.isAmbiguousMailboxPath(accountID, address->path))
            throw SyncCoordinatorError(SyncCoordinatorError::Case::ambiguousMailbox);
    }
    const auto from = core_.fetchMailboxByPath(accountID, fromAddress.path, fromAddress.serverName);
    const auto to = core_.fetchMailboxByPath(accountID, toAddress.path, toAddress.serverName);
    const auto fromName = from ? IMAPMailboxAddress::of(*from) : fromAddress;
    const auto toName = to ? IMAPMailboxAddress::of(*to) : toAddress;
    if (pending) {
        if (from && to && !isHandedToServer(*pending)) {
            // Still only a local intention: cancel it where it was recorded.
            saveQueuedMessageChanges([&] {
                // A failed action was already put back in its source when
                // it failed; counting it again would skew both mailboxes.
                if (pending->mailbox() == from) {
                    const std::int64_t unread = pending->isRead() ? 0 : 1;
                    auto source = *from;
                    auto home = *to;
                    lowerMailboxCounts(source, 1, unread);
                    raiseMailboxCounts(home, 1, unread);
                    pending->setMailbox(home);
                }
                clearPendingAction(*pending);
            });
            co_return;
        }
    }

    FetchRequest accountRequest(std::string(model::EmailAccount::entityName), Predicate::equal("id", accountID));
    accountRequest.limit = 1;
    const auto accounts = context->fetch(accountRequest);
    if (accounts.empty()) {
        throw VarekError(VarekError::Domain::configuration, VarekError::Code::missingConfiguration,
                         "Account " + accountID.toUpperString());
    }
    const model::EmailAccount account(*accounts.front());
    if (!account.isEnabled()) throw SyncCoordinatorError(SyncCoordinatorError::Case::accountDisabled);

    LeaseScope lease(self, core_.beginAccountActivity(accountID));
    co_await core_.ensureAccountCanSync(account);
    const auto service = co_await core_.accountManager()->imapService(account.snapshot());
    co_await core_.ensureAccountCanSync(account);
    // The service keeps only the messages whose own Message-ID is this one,
    // never one whose header merely contains it.
    auto uids = co_await service->searchUIDsByHeader("Message-ID", messageID, fromName);
    if (uids.empty()) throw VarekError(VarekError::Domain::imap, VarekError::Code::messageNotFound, messageID);
    co_await core_.ensureAccountCanSync(account);
    co_await service->moveMessagesWithObservation(uids, fromName, toName);
    adoptUndoneRows(pending, uids, messageID, fromName, toName, accountID);

    const auto engine = core_.syncEngine.get();
    if (!engine) co_return;
    const auto connection = std::make_shared<IMAPMailboxSyncService>(service);
    std::vector<MailboxSyncApplyResult> results;
    for (const auto& name : {fromName, toName}) {
        const auto mailbox = core_.fetchMailboxByPath(accountID, name.path, name.serverName);
        if (!mailbox) continue;
        try {
            if (auto result = co_await engine->syncMailbox(*mailbox, connection, MailboxSyncMode::recent(200))) {
                core_.currentMailbox.set(result->mailbox);
                results.push_back(std::move(*result));
            }
        } catch (const foundation::CancellationError&) {
            throw;
        } catch (...) {
            // The move is done; a mailbox that did not sync now catches up
            // on its next sync.
        }
    }
    for (const auto& result : results)
        if (result.persistenceDisposition == MailboxSyncPersistenceDisposition::alreadyCommitted)
            core_.handleNewMessages(result, true);
    core_.saveContextIfChanged("restore message sync");
    for (const auto& result : results)
        if (result.persistenceDisposition == MailboxSyncPersistenceDisposition::contextPending)
            core_.handleNewMessages(result, true);
}

} // namespace varek::services
