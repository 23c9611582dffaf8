#include "varek/model/entities/StoredEntity.h"

namespace varek::model {

store::ManagedObject& insertEntity(store::ObjectContext& context, std::string_view entityName)
{
    store::ManagedObject& object = context.insert(entityName);
    if (store::isNull(object.value("id")))
        object.set("id", store::Uuid::random());
    return object;
}

std::string requiredText(store::ManagedObject& object, std::string_view key)
{
    return object.optionalString(key).value_or(std::string());
}

std::optional<std::uint32_t> storedUIDValidity(std::optional<std::int64_t> value)
{
    if (!value || *value < 0 || *value > 4294967295LL)
        return std::nullopt;
    return std::uint32_t(*value);
}

std::optional<std::uint32_t> storedUID(std::optional<std::int64_t> value)
{
    if (!value || *value < 1 || *value > 4294967295LL)
        return std::nullopt;
    return std::uint32_t(*value);
}

namespace {

template <class T>
void setOrClear(store::ManagedObject& object, std::string_view key, std::optional<T> value)
{
    if (value)
        object.set(key, store::Value(std::move(*value)));
    else
        object.set(key, std::monostate{});
}

} // namespace

void setOptional(store::ManagedObject& object, std::string_view key, std::optional<std::string> value) { setOrClear(object, key, std::move(value)); }
void setOptional(store::ManagedObject& object, std::string_view key, std::optional<std::int64_t> value) { setOrClear(object, key, value); }
void setOptional(store::ManagedObject& object, std::string_view key, std::optional<bool> value) { setOrClear(object, key, value); }
void setOptional(store::ManagedObject& object, std::string_view key, std::optional<store::Date> value) { setOrClear(object, key, value); }
void setOptional(store::ManagedObject& object, std::string_view key, std::optional<store::Uuid> value) { setOrClear(object, key, value); }
void setOptional(store::ManagedObject& object, std::string_view key, std::optional<store::Bytes> value) { setOrClear(object, key, std::move(value)); }

} // namespace varek::model
