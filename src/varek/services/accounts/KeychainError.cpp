#include "varek/services/accounts/KeychainError.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/VarekError.h"

namespace varek::services {

using foundation::Localization;

KeychainError::KeychainError(Case kind, std::string description, std::exception_ptr underlying)
    : std::runtime_error(std::move(description)), case_(kind), underlying_(std::move(underlying)) {}

KeychainError KeychainError::saveFailed(std::exception_ptr underlying) {
    auto text =
        Localization::format("keychain.error.save_failed_format", "Varek could not save the item in Keychain: %1$@",
                             {foundation::describeError(underlying)});
    return {Case::saveFailed, std::move(text), std::move(underlying)};
}

KeychainError KeychainError::deleteFailed(std::exception_ptr underlying) {
    auto text = Localization::format("keychain.error.delete_failed_format",
                                     "Varek could not remove the item from Keychain: %1$@",
                                     {foundation::describeError(underlying)});
    return {Case::deleteFailed, std::move(text), std::move(underlying)};
}

KeychainError KeychainError::credentialsNotFound() {
    return {Case::credentialsNotFound,
            Localization::text("keychain.error.item_not_found", "The requested item was not found in Keychain."),
            nullptr};
}

} // namespace varek::services
