#pragma once

#include "varek/store/ObjectId.h"
#include "varek/store/Value.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varek::store {

class ObjectContext;

// The order of SaveNotice::deleted: by entity, then row key. Notices are
// sorted by the writer so that a receiver holding few objects can look its
// own up in them instead of looking every identifier up in its map.
inline bool orderedIdLess(const ObjectId& a, const ObjectId& b) {
    return a.entity != b.entity ? std::less<const EntityDescription*>()(a.entity, b.entity) : a.key < b.key;
}

// What one save changed: the objects inserted, updated (with the new values
// of the changed keys and the row's new version) and deleted. Posted to every
// other context of the store, which merges it.
struct SaveNotice {
    struct Update {
        ObjectId id;
        std::int64_t rowVersion = 0;
        std::vector<std::pair<int, Value>> attributes;              // attribute index, new value
        std::vector<std::pair<int, std::optional<ObjectId>>> links; // relationship index, new reference
        std::vector<std::string> changedKeys;
    };

    // One change applied to many rows of an entity in SQL (a bulk update, or
    // references to deleted rows cleared): the rows with their new versions,
    // and the values once for all of them.
    struct BulkUpdate {
        const EntityDescription* entity = nullptr;
        std::vector<std::pair<std::int64_t, std::int64_t>> rows;    // row key, new row version; ascending keys
        std::vector<std::pair<int, Value>> attributes;              // attribute index, new value
        std::vector<std::pair<int, std::optional<ObjectId>>> links; // relationship index, new reference
        std::vector<std::string> changedKeys;
    };

    std::uint64_t generation = 0;          // increases with every save of the store
    const ObjectContext* origin = nullptr; // identity only; never dereferenced by receivers
    std::vector<ObjectId> inserted;
    std::vector<Update> updated;
    // With every row the delete rules removed; ordered by orderedIdLess.
    std::vector<ObjectId> deleted;
    std::vector<BulkUpdate> bulkUpdated;

    bool isEmpty() const { return inserted.empty() && updated.empty() && deleted.empty() && bulkUpdated.empty(); }
};

} // namespace varek::store
