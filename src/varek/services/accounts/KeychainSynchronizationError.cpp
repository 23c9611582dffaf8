#include "varek/services/accounts/KeychainSynchronizationError.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/VarekError.h"

namespace varek::services {

using foundation::Localization;

namespace {

std::string operationDescription(const std::string& message, const std::exception_ptr& underlying,
                                 const std::exception_ptr& restoration) {
    const auto text = Localization::format("keychain_sync.error.operation_format", "%1$@: %2$@",
                                           {message, foundation::describeError(underlying)});
    if (!restoration) {
        return text;
    }
    return Localization::format("keychain_sync.error.rollback_format", "%1$@ Restoration also failed: %2$@",
                                {text, foundation::describeError(restoration)});
}

} // namespace

KeychainSynchronizationError::KeychainSynchronizationError(Case kind, std::string description, std::string message,
                                                           std::exception_ptr underlying,
                                                           std::exception_ptr restoration)
    : std::runtime_error(std::move(description)), case_(kind), message_(std::move(message)),
      underlying_(std::move(underlying)), restoration_(std::move(restoration)) {}

KeychainSynchronizationError KeychainSynchronizationError::operationFailed(std::string message,
                                                                           std::exception_ptr underlying,
                                                                           std::exception_ptr restoration) {
    auto description = operationDescription(message, underlying, restoration);
    return {Case::operationFailed, std::move(description), std::move(message), std::move(underlying),
            std::move(restoration)};
}

KeychainSynchronizationError KeychainSynchronizationError::invalidSynchronizedOpenPGPKey() {
    return {Case::invalidSynchronizedOpenPGPKey,
            Localization::text("keychain_sync.error.invalid_openpgp", "A synchronized OpenPGP key backup is invalid."),
            {},
            nullptr,
            nullptr};
}

KeychainSynchronizationError KeychainSynchronizationError::invalidSynchronizedSecret() {
    return {Case::invalidSynchronizedSecret,
            Localization::text("keychain_sync.error.invalid_secret", "A synchronized Keychain secret is invalid."),
            {},
            nullptr,
            nullptr};
}

SynchronizableSecretControllerError::SynchronizableSecretControllerError()
    : std::runtime_error(Localization::text("keychain_sync.error.verification_failed",
                                            "The synchronized Keychain item could not be verified.")) {}

namespace synchronizationMessage {

std::string secretNotSynchronized() {
    return Localization::text("keychain_sync.error.secret_not_synchronized", "The secret could not be synchronized");
}

std::string secretNotRemoved() {
    return Localization::text("keychain_sync.error.secret_not_removed", "The synchronized secret could not be removed");
}

std::string enable() {
    return Localization::text("keychain_sync.error.enable", "Keychain synchronization could not be enabled");
}

std::string disable() {
    return Localization::text("keychain_sync.error.disable", "Keychain synchronization could not be disabled");
}

} // namespace synchronizationMessage

} // namespace varek::services
