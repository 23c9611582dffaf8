#pragma once
// The local half of a search: one page of matching stored messages of the
// searched mailboxes, newest first, continued after the last row of the
// previous page by (date, id) rather than by an offset, so rows with equal
// dates are neither lost nor repeated at a page boundary.

#include "varek/services/search/MailSearchValues.h"
#include "varek/store/Predicate.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace varek::store {
class ObjectContext;
}

namespace varek::services {

struct LocalCursor {
    Date date{};
    Uuid messageID;

    bool operator==(const LocalCursor&) const = default;
};

struct LocalFetchPage {
    std::vector<MailSearchHit> hits;
    std::optional<LocalCursor> cursor; // none when the page took no row
    bool hasMore = false;
};

// Rows with a queued deletion are hidden unless that deletion failed.
store::Predicate notPendingDeletion();

// At most `limit` (>= 1) rows; fails with the store's error. On the
// context's executor only.
LocalFetchPage fetchLocalSearchPage(store::ObjectContext& context, const MailSearchRequest& request,
                                    const std::optional<LocalCursor>& cursor, std::size_t limit);

} // namespace varek::services
