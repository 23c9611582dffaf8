#pragma once

#include "varek/store/ManagedObject.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/ObjectHandle.h"

#include <string_view>

namespace varek::model {

// Helpers shared by the typed entity classes. An entity class is a cheap
// handle over a managed object; like the object, it is used only on its
// context's executor.

// The object belongs to a context and is not marked deleted there.
inline bool isLive(const store::ManagedObject* object) { return object && object->context() && !object->isDeleted(); }

// Inserts an object and gives it a fresh random `id` unless it already has
// one, the rule for every stored entity.
store::ManagedObject& insertEntity(store::ObjectContext& context, std::string_view entityName);

// A required text attribute; a missing value reads as the empty text.
inline std::string requiredText(store::ManagedObject& object, const store::AttributeKey<std::string>& key) {
    return object.optional(key).value_or(std::string());
}

// 0 to 4294967295 counts as present when a stored 64-bit value is turned back
// into a 32-bit UIDVALIDITY (and a UID, which must also be at least 1).
std::optional<std::uint32_t> storedUIDValidity(std::optional<std::int64_t> value);
std::optional<std::uint32_t> storedUID(std::optional<std::int64_t> value);

} // namespace varek::model
