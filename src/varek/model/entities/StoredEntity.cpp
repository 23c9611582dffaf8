#include "varek/model/entities/StoredEntity.h"

#include "varek/model/entities/StoredUnsigned32.h"

namespace varek::model {

store::ManagedObject& insertEntity(store::ObjectContext& context, std::string_view entityName) {
    store::ManagedObject& object = context.insert(entityName);
    if (store::isNull(object.value("id"))) object.set("id", store::Uuid::random());
    return object;
}

std::optional<std::uint32_t> storedUnsigned32(std::optional<std::int64_t> value) {
    if (!value || *value < 0 || *value > 4294967295LL) return std::nullopt;
    return std::uint32_t(*value);
}

std::optional<std::uint32_t> storedUIDValidity(std::optional<std::int64_t> value) { return storedUnsigned32(value); }

std::optional<std::uint32_t> storedUID(std::optional<std::int64_t> value) {
    if (!value || *value < 1 || *value > 4294967295LL) return std::nullopt;
    return std::uint32_t(*value);
}

} // namespace varek::model
