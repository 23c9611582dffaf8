#pragma once
// The two errors of the sync coordinator. Both carry only a user-facing
// description and compare by case (and count); the reservation error is also
// hashable, as the account settings keep them in sets.
#include "varek/model/activity/MailActivity.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace varek::services {

class SyncCoordinatorError : public std::runtime_error, public model::MailActivityClassifiable {
public:
    enum class Case {
        mailboxFailures,
        accountDisabled,
        accountRemovalInProgress,
        pendingActionsFailed,
        invalidMoveDestination,
        messageChanged,
        ambiguousMailbox,
    };

    // The account of the work was disabled, deleted or gone.
    SyncCoordinatorError() : SyncCoordinatorError(Case::accountDisabled) {}
    explicit SyncCoordinatorError(Case kind);
    static SyncCoordinatorError mailboxFailures(std::int64_t count);

    Case kind() const { return kind_; }
    // Only meaningful for mailboxFailures.
    std::int64_t failureCount() const { return failureCount_; }
    std::string errorDescription() const { return what(); }
    model::MailActivityCode mailActivityCode() const noexcept override;

    friend bool operator==(const SyncCoordinatorError& a, const SyncCoordinatorError& b) {
        return a.kind_ == b.kind_ && a.failureCount_ == b.failureCount_;
    }

private:
    SyncCoordinatorError(Case kind, std::int64_t failureCount);

    Case kind_;
    std::int64_t failureCount_ = 0;
};

class SyncAccountRemovalReservationError : public std::runtime_error {
public:
    enum class Case { alreadyReserved, fullSyncInProgress, pendingActionsInProgress, accountActivityInProgress };

    explicit SyncAccountRemovalReservationError(Case kind);
    Case kind() const { return kind_; }
    std::string errorDescription() const { return what(); }

    friend bool operator==(const SyncAccountRemovalReservationError& a, const SyncAccountRemovalReservationError& b) {
        return a.kind_ == b.kind_;
    }

private:
    Case kind_;
};

} // namespace varek::services

template <>
struct std::hash<varek::services::SyncAccountRemovalReservationError> {
    std::size_t operator()(const varek::services::SyncAccountRemovalReservationError& error) const noexcept {
        return std::hash<int>{}(static_cast<int>(error.kind()));
    }
};
