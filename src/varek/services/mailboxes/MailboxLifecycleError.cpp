#include "varek/services/mailboxes/MailboxLifecycleError.h"

#include "varek/foundation/Localization.h"

namespace varek::services {

MailboxLifecycleError::MailboxLifecycleError(Case kind) : std::runtime_error(description(kind)), kind_(kind) {}

std::string MailboxLifecycleError::description(Case kind) {
    using foundation::Localization;
    switch (kind) {
    case Case::invalidName:
        return Localization::text("mailbox.error.invalid_name",
                                  "Enter a mailbox name without hierarchy separators or control characters.");
    case Case::duplicateName:
        return Localization::text("mailbox.error.duplicate_name", "A mailbox with this name already exists here.");
    case Case::protectedMailbox:
        return Localization::text(
            "mailbox.error.protected",
            "System mailboxes such as Inbox, Sent, Drafts, Junk, and Trash cannot be renamed or deleted.");
    case Case::unavailable:
        return Localization::text("mailbox.error.unavailable", "Mailbox management is not available right now.");
    }
    return {};
}

} // namespace varek::services
