// Activity leases, removal reservations and the exclusive sync slot of each
// account. All of it runs on the main thread and, except for a waiter's
// wait, without suspending, so no reservation can slip between a check and
// the insertion it guards.
#include "varek/foundation/CancellationError.h"
#include "varek/services/sync/SyncCoordinator.h"

namespace varek::services {

SyncAccountActivityLease SyncCoordinator::beginAccountActivity(const store::Uuid& accountID) {
    if (isAccountRemovalReserved(accountID)) {
        throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);
    }
    SyncAccountActivityLease lease{accountID, store::Uuid::random()};
    modifyObservable(activeAccountActivities, [&](auto& activities) { activities[accountID].insert(lease.token); });
    return lease;
}

void SyncCoordinator::endAccountActivity(const SyncAccountActivityLease& lease) {
    const auto& activities = activeAccountActivities.peek();
    const auto entry = activities.find(lease.accountID);
    if (entry == activities.end() || !entry->second.contains(lease.token)) return;
    modifyObservable(activeAccountActivities, [&](auto& changed) {
        auto& tokens = changed[lease.accountID];
        tokens.erase(lease.token);
        if (tokens.empty()) changed.erase(lease.accountID);
    });
}

std::vector<SyncAccountActivityLease>
SyncCoordinator::beginActivityForAccounts(const std::set<store::Uuid>& accountIDs) {
    // Byte order of the ids is the order of their hyphenated text, so two
    // callers over overlapping accounts lease them in the same order.
    std::vector<SyncAccountActivityLease> leases;
    try {
        for (const auto& accountID : accountIDs) {
            leases.push_back(beginAccountActivity(accountID));
        }
    } catch (...) {
        for (const auto& lease : leases) {
            endAccountActivity(lease);
        }
        throw;
    }
    return leases;
}

std::vector<SyncAccountActivityLease>
SyncCoordinator::beginActivityForAccountRows(const std::vector<store::Uuid>& accountIDs) {
    return beginActivityForAccounts(std::set<store::Uuid>(accountIDs.begin(), accountIDs.end()));
}

asio::awaitable<void>
SyncCoordinator::withAccountActivity(std::weak_ptr<SyncCoordinator> weak, std::set<store::Uuid> accountIDs,
                                     std::function<asio::awaitable<void>(SyncCoordinator&)> work) {
    const auto self = weak.lock();
    if (!self) co_return;
    std::vector<SyncAccountActivityLease> leases;
    try {
        leases = self->beginActivityForAccounts(accountIDs);
    } catch (...) {
        co_return; // an account is being removed; its new mail needs nothing more
    }
    std::exception_ptr failure;
    try {
        co_await work(*self);
    } catch (...) {
        failure = std::current_exception();
    }
    for (const auto& lease : leases)
        self->endAccountActivity(lease);
    if (failure) std::rethrow_exception(failure);
}

bool SyncCoordinator::isAccountRemovalReserved(const store::Uuid& accountID) const {
    return accountRemovalReservations.peek().contains(accountID);
}

SyncAccountRemovalReservation SyncCoordinator::reserveAccountForRemoval(const store::Uuid& accountID) {
    using Case = SyncAccountRemovalReservationError::Case;
    if (isAccountRemovalReserved(accountID)) throw SyncAccountRemovalReservationError(Case::alreadyReserved);
    if (isSyncing.peek()) throw SyncAccountRemovalReservationError(Case::fullSyncInProgress);
    if (pendingActions().isPendingActionRunInProgress())
        throw SyncAccountRemovalReservationError(Case::pendingActionsInProgress);
    const auto& activities = activeAccountActivities.peek();
    if (const auto entry = activities.find(accountID); entry != activities.end() && !entry->second.empty()) {
        throw SyncAccountRemovalReservationError(Case::accountActivityInProgress);
    }
    SyncAccountRemovalReservation reservation{accountID, store::Uuid::random()};
    modifyObservable(accountRemovalReservations,
                     [&](auto& reservations) { reservations[accountID] = reservation.token; });
    return reservation;
}

void SyncCoordinator::releaseAccountRemovalReservation(const SyncAccountRemovalReservation& reservation) {
    const auto& reservations = accountRemovalReservations.peek();
    const auto entry = reservations.find(reservation.accountID);
    // An older reservation never ends a newer one.
    if (entry == reservations.end() || entry->second != reservation.token) return;
    modifyObservable(accountRemovalReservations, [&](auto& changed) { changed.erase(reservation.accountID); });
}

asio::awaitable<SyncAccountActivityLease> SyncCoordinator::acquireAccountSyncSlot(store::Uuid accountID) {
    const auto lease = beginAccountActivity(accountID);
    if (!activeAccountSyncOwners.peek().contains(accountID)) {
        modifyObservable(activeAccountSyncOwners, [&](auto& owners) { owners[accountID] = lease.token; });
        co_return lease;
    }
    // A cancelled waiter keeps its place: it is woken only by the hand-over,
    // and passes the slot on at once below.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this, lease](auto handler) {
            std::shared_ptr<foundation::detail::Resumption<>> continuation =
                foundation::detail::makeResumption<>(std::move(handler));
            modifyObservable(accountSyncWaiters, [&](auto& waiters) {
                waiters[lease.accountID].push_back({lease, continuation});
            });
        },
        asio::use_awaitable);
    co_await asio::this_coro::throw_if_cancelled(throwing);

    std::exception_ptr refusal;
    try {
        co_await foundation::throwIfCancelled();
        if (isAccountRemovalReserved(accountID)) {
            throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);
        }
    } catch (...) {
        refusal = std::current_exception();
    }
    if (refusal) {
        releaseAccountSyncOwner(lease);
        std::rethrow_exception(refusal);
    }
    co_return lease;
}

void SyncCoordinator::releaseAccountSyncOwner(const SyncAccountActivityLease& lease) {
    const auto& owners = activeAccountSyncOwners.peek();
    const auto owner = owners.find(lease.accountID);
    if (owner == owners.end() || owner->second != lease.token) return;

    const auto& allWaiters = accountSyncWaiters.peek();
    const auto queued = allWaiters.find(lease.accountID);
    if (queued == allWaiters.end() || queued->second.empty()) {
        modifyObservable(activeAccountSyncOwners, [&](auto& changed) { changed.erase(lease.accountID); });
        if (queued != allWaiters.end()) {
            modifyObservable(accountSyncWaiters, [&](auto& changed) { changed.erase(lease.accountID); });
        }
        endAccountActivity(lease);
        return;
    }
    // The list, then the owner, then the leases change before the waiter
    // wakes, so it finds itself the owner.
    AccountSyncWaiter next = queued->second.front();
    modifyObservable(accountSyncWaiters, [&](auto& changed) {
        auto& list = changed[lease.accountID];
        list.pop_front();
        if (list.empty()) changed.erase(lease.accountID);
    });
    modifyObservable(activeAccountSyncOwners, [&](auto& changed) { changed[lease.accountID] = next.lease.token; });
    endAccountActivity(lease);
    next.continuation->resumeDeferred();
}

asio::awaitable<void> SyncCoordinator::ensureAccountCanSync(model::EmailAccount account) {
    co_await foundation::throwIfCancelled();
    if (isAccountRemovalReserved(account.id())) {
        throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);
    }
    if (account.object().isDeleted() || !account.isEnabled() || account.isLocalArchive()) {
        throw SyncCoordinatorError(SyncCoordinatorError::Case::accountDisabled);
    }
}

} // namespace varek::services
