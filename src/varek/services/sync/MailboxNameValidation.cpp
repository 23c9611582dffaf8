#include "varek/services/sync/MailboxNameValidation.h"

#include "varek/foundation/UnicodeText.h"
#include "varek/services/sync/MailboxLifecycleError.h"

namespace varek::services {

std::string validatedMailboxName(std::string_view name, std::string_view delimiter) {
    auto trimmed = foundation::trimmingWhitespaceAndNewlines(name);
    if (trimmed.empty() || foundation::containsControlCharacter(trimmed) ||
        (!delimiter.empty() && trimmed.find(delimiter) != std::string::npos)) {
        throw MailboxLifecycleError(MailboxLifecycleError::Case::invalidName);
    }
    return trimmed;
}

} // namespace varek::services
