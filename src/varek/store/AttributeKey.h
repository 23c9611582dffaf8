#pragma once
// A stored attribute named at compile time: its entity, its name, its place
// in the entity's attribute list and the kind of value it holds. Entity
// classes read and write through these constants, so a misspelt name does
// not compile and a look-up is an index, not a search. The constants are
// written against the current model and checked against it once, when the
// shared model is built (verifyAttributeKeys); objects of an older model
// (the migration's) are read by name.

#include "varek/store/Value.h"

#include <string_view>

namespace varek::store {

struct EntityDescription;

template <typename T>
struct AttributeKey {
    using ValueType = T;
    std::string_view entity;
    std::string_view name;
    int index;
};

// One key, as the start-up check sees it.
struct AttributeKeyRecord {
    std::string_view entity;
    std::string_view name;
    int index;
    std::size_t valueIndex; // the alternative of Value the key holds
};

template <typename T>
inline AttributeKeyRecord keyRecord(const AttributeKey<T>& key) {
    return {key.entity, key.name, key.index, Value(T{}).index()};
}

} // namespace varek::store
