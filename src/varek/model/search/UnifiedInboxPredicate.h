#pragma once

#include "varek/model/search/SearchScope.h"
#include "varek/store/Predicate.h"

#include <span>
#include <string_view>

namespace varek::model {

// The store condition on Message rows of the unified inbox. A search across
// all accounts lists the mailboxes it covers (`searchedMailboxIDs`: the
// search targets' mailbox ids, in target order), and nothing when it covers
// none; otherwise (no search text, or a narrower scope, which the caller
// narrows itself) the inboxes of the enabled accounts.
store::Predicate unifiedInboxPredicate(std::string_view searchText, MailSearchLocationScope scope,
                                       std::span<const store::Uuid> searchedMailboxIDs);

} // namespace varek::model
