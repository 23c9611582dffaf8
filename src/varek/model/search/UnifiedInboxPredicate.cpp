#include "varek/model/search/UnifiedInboxPredicate.h"

#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/MailboxType.h"

namespace varek::model {

store::Predicate unifiedInboxPredicate(std::string_view searchText, MailSearchLocationScope scope,
                                       std::span<const store::Uuid> searchedMailboxIDs) {
    using store::Predicate;
    if (!foundation::trimmingWhitespaceAndNewlines(searchText).empty() &&
        scope == MailSearchLocationScope::allAccounts) {
        if (searchedMailboxIDs.empty()) return Predicate::always(false);
        return Predicate::in("mailbox.id",
                             std::vector<store::Value>(searchedMailboxIDs.begin(), searchedMailboxIDs.end()));
    }
    return Predicate::equal("mailbox.account.isEnabled", true) &&
           Predicate::equal("mailbox.specialUseRaw", std::string(rawValue(MailboxType::inbox)));
}

} // namespace varek::model
