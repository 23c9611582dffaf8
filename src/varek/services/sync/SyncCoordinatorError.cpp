#include "varek/services/sync/SyncCoordinatorError.h"

#include "varek/foundation/Localization.h"

namespace varek::services {

namespace {

using foundation::Localization;

std::string coordinatorText(SyncCoordinatorError::Case kind, std::int64_t count) {
    using Case = SyncCoordinatorError::Case;
    switch (kind) {
    case Case::mailboxFailures:
        if (count == 1) {
            return Localization::text("sync.error.mailbox_failure", "One mailbox could not be synchronized.");
        }
        return Localization::format("sync.error.mailbox_failures", "%d mailboxes could not be synchronized.",
                                    {std::to_string(count)});
    case Case::accountDisabled:
        return Localization::text(
            "sync.error.account_disabled",
            "This account is disabled. Enable it before accessing or changing mail on the server.");
    case Case::accountRemovalInProgress:
        return Localization::text(
            "sync.error.account_removal_in_progress",
            "This account is being removed. Finish or cancel account removal before changing its mail.");
    case Case::pendingActionsFailed:
        return Localization::text("sync.error.pending_actions_failed",
                                  "One or more queued message actions could not be completed.");
    case Case::invalidMoveDestination:
        return Localization::text("sync.error.invalid_move_destination",
                                  "Messages can only be moved to another mailbox in the same account.");
    case Case::messageChanged:
        return Localization::text(
            "sync.error.message_changed",
            "This message changed while its content was loading. Synchronize the account, then try again.");
    case Case::ambiguousMailbox:
        return Localization::text("sync.error.ambiguous_mailbox",
                                  "Several mailboxes of this account have the same name, and this action does not "
                                  "say which one it is for. Nothing was changed on the server.");
    }
    return {};
}

std::string reservationText(SyncAccountRemovalReservationError::Case kind) {
    using Case = SyncAccountRemovalReservationError::Case;
    switch (kind) {
    case Case::alreadyReserved:
        return Localization::text("settings.account.remove.busy.already_removing",
                                  "This account is already being removed.");
    case Case::fullSyncInProgress:
        return Localization::text("settings.account.remove.busy.full_sync",
                                  "Wait for the current mail synchronization to finish before removing this account.");
    case Case::pendingActionsInProgress:
        return Localization::text("settings.account.remove.busy.pending_actions",
                                  "Wait for queued mail actions to finish before removing this account.");
    case Case::accountActivityInProgress:
        return Localization::text("settings.account.remove.busy.account_activity",
                                  "Wait for the current mail operation on this account to finish before removing it.");
    }
    return {};
}

} // namespace

SyncCoordinatorError::SyncCoordinatorError(Case kind) : SyncCoordinatorError(kind, 0) {}

SyncCoordinatorError::SyncCoordinatorError(Case kind, std::int64_t failureCount)
    : std::runtime_error(coordinatorText(kind, failureCount)), kind_(kind), failureCount_(failureCount) {}

SyncCoordinatorError SyncCoordinatorError::mailboxFailures(std::int64_t count) {
    return SyncCoordinatorError(Case::mailboxFailures, count);
}

model::MailActivityCode SyncCoordinatorError::mailActivityCode() const noexcept {
    return kind_ == Case::accountDisabled ? model::MailActivityCode::accountDisabled : model::MailActivityCode::unknown;
}

SyncAccountRemovalReservationError::SyncAccountRemovalReservationError(Case kind)
    : std::runtime_error(reservationText(kind)), kind_(kind) {}

} // namespace varek::services
