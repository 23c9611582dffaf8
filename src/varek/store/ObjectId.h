#pragma once

#include "varek/store/Schema.h"

#include <cstdint>
#include <functional>

namespace varek::store {

// The store identity of an object. Temporary until the object's first save;
// then permanent: the entity and the row key, the same in every context of a
// store.
struct ObjectId {
    const EntityDescription* entity = nullptr;
    std::int64_t key = 0;
    bool temporary = false;

    bool isValid() const { return entity != nullptr; }
    friend bool operator==(const ObjectId& a, const ObjectId& b) {
        return a.entity == b.entity && a.key == b.key && a.temporary == b.temporary;
    }
};

} // namespace varek::store

template <>
struct std::hash<varek::store::ObjectId> {
    std::size_t operator()(const varek::store::ObjectId& id) const noexcept {
        return std::hash<const void*>()(id.entity) ^ (std::hash<std::int64_t>()(id.key) << 1) ^
               (id.temporary ? 0x9e37 : 0);
    }
};
