#include "varek/services/accounts/AccountDescriptorSynchronizationError.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/VarekError.h"

namespace varek::services {

using foundation::Localization;

namespace {

std::string textFor(AccountDescriptorSynchronizationError::Case kind) {
    using Case = AccountDescriptorSynchronizationError::Case;
    switch (kind) {
    case Case::rollbackFailed: break;
    case Case::invalidDescriptor:
        return Localization::text("keychain_sync.error.invalid_account_descriptor",
                                  "A synchronized account setup is invalid.");
    case Case::accountAlreadyExists:
        return Localization::text("keychain_sync.error.account_already_exists",
                                  "This account is already configured on this Mac.");
    case Case::credentialsUnavailable:
        return Localization::text("keychain_sync.error.credentials_unavailable",
                                  "The credentials for this account are not available on this Mac.");
    }
    return {};
}

} // namespace

AccountDescriptorSynchronizationError::AccountDescriptorSynchronizationError(Case kind)
    : case_(kind), what_(textFor(kind)) {}

AccountDescriptorSynchronizationError
AccountDescriptorSynchronizationError::rollbackFailed(std::exception_ptr failure, std::exception_ptr rollbackFailure) {
    AccountDescriptorSynchronizationError error(Case::rollbackFailed);
    const auto failureText = foundation::describeError(failure);
    const auto rollbackText = foundation::describeError(rollbackFailure);
    error.what_ = Localization::format("keychain_sync.error.account_rollback_format",
                                       "%1$@ The synchronized account setup could not be restored: %2$@",
                                       {failureText, rollbackText});
    error.failure_ = std::move(failure);
    error.rollbackFailure_ = std::move(rollbackFailure);
    return error;
}

} // namespace varek::services
