// Undo of a move or delete. An action that never reached the server is
// cancelled in the store; otherwise the message is moved back on the server
// by its Message-ID and both mailboxes are synchronised again.
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/actions/MessagePendingAction.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/imap/IMAPService.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/services/sync/SyncEngine.h"
#include "varek/store/TransactionalMutation.h"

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

bool isHandedToServer(const model::Message& message) {
    const auto status = model::messagePendingActionStatusFromRawValue(message.pendingActionStatusRaw().value_or(""));
    return status == model::MessagePendingActionStatus::processing ||
           status == model::MessagePendingActionStatus::awaitingSync;
}

} // namespace

asio::awaitable<void> SyncCoordinator::restoreMessage(std::string messageID, std::string fromPath, std::string toPath,
                                                      store::Uuid accountID) {
    const auto self = shared_from_this();
    const auto context = modelContext.get();
    if (!context) co_return;
    if (isAccountRemovalReserved(accountID))
        throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);

    std::optional<model::Message> pending;
    try {
        FetchRequest request(std::string(model::Message::entityName),
                             Predicate::equal("messageId", messageID) && Predicate::notNil("pendingActionRaw") &&
                                 Predicate::equal("pendingDestinationMailboxPath", fromPath) &&
                                 Predicate::equal("pendingSourceMailboxPath", toPath) &&
                                 Predicate::equal("mailbox.account.id", accountID));
        request.limit = 1;
        if (const auto rows = context->fetch(request); !rows.empty()) pending.emplace(*rows.front());
    } catch (...) {
        logger()->error("Failed to inspect pending restore operation: {}",
                        foundation::describeError(std::current_exception()));
        throw;
    }

    if (pending) {
        auto from = fetchMailboxByPath(accountID, fromPath);
        auto to = fetchMailboxByPath(accountID, toPath);
        if (from && to && !isHandedToServer(*pending)) {
            // Still only a local intention: cancel it where it was recorded.
            try {
                store::saveTransactionally(*context, [&] {
                    // A failed action was already put back in its source
                    // when it failed; counting it again would skew both
                    // mailboxes.
                    if (pending->mailbox() == from) {
                        const std::int64_t unread = pending->isRead() ? 0 : 1;
                        lowerMailboxCounts(*from, 1, unread);
                        raiseMailboxCounts(*to, 1, unread);
                        pending->setMailbox(*to);
                    }
                    clearPendingAction(*pending);
                });
            } catch (...) {
                logger()->error("Failed to save queued message changes: {}",
                                foundation::describeError(std::current_exception()));
                throw;
            }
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

    LeaseScope lease(self, beginAccountActivity(accountID));
    co_await ensureAccountCanSync(account);
    const auto service = co_await accountManager()->imapService(account.snapshot());
    co_await ensureAccountCanSync(account);
    // The service keeps only the messages whose own Message-ID is this one,
    // never one whose header merely contains it.
    auto uids = co_await service->searchUIDsByHeader("Message-ID", messageID, fromPath);
    if (uids.empty()) throw VarekError(VarekError::Domain::imap, VarekError::Code::messageNotFound, messageID);
    co_await ensureAccountCanSync(account);
    co_await service->moveMessagesWithObservation(std::move(uids), fromPath, toPath);

    const auto engine = syncEngine.get();
    if (!engine) co_return;
    const auto connection = std::make_shared<IMAPMailboxSyncService>(service);
    std::vector<MailboxSyncApplyResult> results;
    for (const auto& path : {fromPath, toPath}) {
        const auto mailbox = fetchMailboxByPath(accountID, path);
        if (!mailbox) continue;
        try {
            if (auto result = co_await engine->syncMailbox(*mailbox, connection, MailboxSyncMode::recent(200))) {
                currentMailbox.set(result->mailbox);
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
            handleNewMessages(result, true);
    saveContextIfChanged("restore message sync");
    for (const auto& result : results)
        if (result.persistenceDisposition == MailboxSyncPersistenceDisposition::contextPending)
            handleNewMessages(result, true);
}

} // namespace varek::services
