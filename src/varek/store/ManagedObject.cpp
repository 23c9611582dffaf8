#include "varek/store/ManagedObject.h"

#include "varek/store/ObjectContext.h"
#include "varek/store/RowCodec.h"
#include "varek/store/StoreError.h"

#include <algorithm>

namespace varek::store {

namespace {

[[noreturn]] void missingKey(const EntityDescription& entity, std::string_view key) {
    throw StoreError(StoreError::Kind::schemaMismatch,
                     "Entity " + entity.name + " has no property " + std::string(key) + ".", 0, {entity.name});
}

template <typename T>
std::optional<T> optionalOf(const Value& value, const EntityDescription& entity, std::string_view key) {
    if (isNull(value)) {
        return std::nullopt;
    }
    if (const T* typed = std::get_if<T>(&value)) {
        return *typed;
    }
    throw StoreError(StoreError::Kind::validation, std::string(key) + " of " + entity.name + " is not a " +
                                                       std::string(valueKindName(Value(T{}))) + ".");
}

template <typename T>
T requiredOf(const Value& value, const EntityDescription& entity, std::string_view key) {
    auto typed = optionalOf<T>(value, entity, key);
    if (!typed) {
        throw StoreError(StoreError::Kind::validation, std::string(key) + " of " + entity.name + " has no value.", 0,
                         {entity.name});
    }
    return *typed;
}

} // namespace

ManagedObject::ManagedObject(ObjectContext& context, const EntityDescription& entity, ObjectId id)
    : context_(&context), entity_(&entity), id_(id), values_(entity.attributes.size()),
      links_(entity.relationships.size()), committedLinks_(entity.relationships.size()) {}

bool ManagedObject::hasChanges() const {
    if (inserted_ || deleted_) {
        return true;
    }
    if (fault_) {
        return false;
    }
    const bool valueChanged = std::any_of(originals_.begin(), originals_.end(),
                                          [&](const auto& kept) { return kept.second != values_[kept.first]; });
    return valueChanged || links_ != committedLinks_;
}

namespace {

template <typename Originals>
auto originalAt(Originals& originals, std::size_t index) {
    return std::lower_bound(originals.begin(), originals.end(), index,
                            [](const auto& kept, std::size_t wanted) { return kept.first < wanted; });
}

} // namespace

const Value& ManagedObject::committedValue(std::size_t index) const {
    const auto found = originalAt(originals_, index);
    return found != originals_.end() && found->first == index ? found->second : values_[index];
}

bool ManagedObject::valueChanged(std::size_t index) const {
    const auto found = originalAt(originals_, index);
    return found != originals_.end() && found->first == index && found->second != values_[index];
}

void ManagedObject::keepOriginal(std::size_t index) {
    const auto found = originalAt(originals_, index);
    if (found == originals_.end() || found->first != index) {
        originals_.emplace(found, index, values_[index]);
    }
}

void ManagedObject::setCommittedValue(std::size_t index, Value value) {
    const auto found = originalAt(originals_, index);
    const bool kept = found != originals_.end() && found->first == index;
    if (!kept || found->second == values_[index]) {
        // Unchanged here: the current value follows the store.
        values_[index] = std::move(value);
        if (kept) {
            originals_.erase(found);
        }
    } else {
        found->second = std::move(value);
    }
}

std::vector<std::size_t> ManagedObject::changedIndexes() const {
    std::vector<std::size_t> changed;
    for (const auto& [index, original] : originals_) {
        if (original != values_[index]) {
            changed.push_back(index);
        }
    }
    return changed;
}

void ManagedObject::keepNilOriginals() {
    originals_.assign(values_.size(), {});
    for (std::size_t i = 0; i < originals_.size(); ++i) {
        originals_[i].first = i;
    }
}

const AttributeDescription& ManagedObject::attribute(std::string_view key, int& index) const {
    index = entity_->attributeIndex(key);
    if (index < 0) {
        missingKey(*entity_, key);
    }
    return entity_->attributes[static_cast<std::size_t>(index)];
}

int ManagedObject::storedRelationship(std::string_view key) const {
    const int index = entity_->relationshipIndex(key);
    if (index < 0) {
        missingKey(*entity_, key);
    }
    return entity_->relationships[static_cast<std::size_t>(index)].stored ? index : -1;
}

void ManagedObject::fire() {
    if (fault_ && context_ != nullptr) {
        context_->fulfillFault(*this);
    }
}

void ManagedObject::checkKey(int index, std::string_view name) const {
    // Keys were checked against the current model at start-up; an object of
    // another model (or another entity) must not be read by index.
    if (index < 0 || static_cast<std::size_t>(index) >= entity_->attributes.size() ||
        entity_->attributes[static_cast<std::size_t>(index)].name != name) {
        missingKey(*entity_, name);
    }
}

void ManagedObject::throwUnreadable(int index, bool missing) const {
    const auto& name = entity_->attributes[static_cast<std::size_t>(index)].name;
    throw StoreError(StoreError::Kind::validation,
                     name + " of " + entity_->name + (missing ? " has no value." : " holds another kind of value."), 0,
                     {entity_->name});
}

const Value& ManagedObject::valueAt(int index, std::string_view name) {
    checkKey(index, name);
    fire();
    return values_[static_cast<std::size_t>(index)];
}

void ManagedObject::setAt(int index, std::string_view name, Value value) {
    checkKey(index, name);
    assign(index, std::move(value));
}

const Value& ManagedObject::value(std::string_view key) {
    int index = 0;
    attribute(key, index);
    fire();
    return values_[static_cast<std::size_t>(index)];
}

void ManagedObject::set(std::string_view key, Value value) {
    int index = 0;
    attribute(key, index);
    assign(index, std::move(value));
}

void ManagedObject::assign(int index, Value value) {
    const auto& description = entity_->attributes[static_cast<std::size_t>(index)];
    if (!rowcodec::matchesType(description, value)) {
        throw StoreError(StoreError::Kind::validation,
                         description.name + " of " + entity_->name + " cannot hold a " +
                             std::string(valueKindName(value)) + ".",
                         0, {entity_->name});
    }
    if (context_ == nullptr) {
        throw StoreError(StoreError::Kind::invalidState, "The object no longer belongs to a context.");
    }
    context_->ensureWritable();
    fire();
    auto& slot = values_[static_cast<std::size_t>(index)];
    if (slot == value) {
        return;
    }
    keepOriginal(static_cast<std::size_t>(index));
    const Value old = std::move(slot);
    slot = std::move(value);
    context_->noteAttributeChange(*this, index, old);
}

std::string ManagedObject::string(std::string_view key) { return requiredOf<std::string>(value(key), *entity_, key); }
std::optional<std::string> ManagedObject::optionalString(std::string_view key) {
    return optionalOf<std::string>(value(key), *entity_, key);
}
bool ManagedObject::boolean(std::string_view key) { return requiredOf<bool>(value(key), *entity_, key); }
std::optional<bool> ManagedObject::optionalBoolean(std::string_view key) {
    return optionalOf<bool>(value(key), *entity_, key);
}
std::int64_t ManagedObject::integer(std::string_view key) {
    return requiredOf<std::int64_t>(value(key), *entity_, key);
}
std::optional<std::int64_t> ManagedObject::optionalInteger(std::string_view key) {
    return optionalOf<std::int64_t>(value(key), *entity_, key);
}
Uuid ManagedObject::uuid(std::string_view key) { return requiredOf<Uuid>(value(key), *entity_, key); }
std::optional<Uuid> ManagedObject::optionalUuid(std::string_view key) {
    return optionalOf<Uuid>(value(key), *entity_, key);
}
Date ManagedObject::date(std::string_view key) { return requiredOf<Date>(value(key), *entity_, key); }
std::optional<Date> ManagedObject::optionalDate(std::string_view key) {
    return optionalOf<Date>(value(key), *entity_, key);
}
Bytes ManagedObject::bytes(std::string_view key) { return requiredOf<Bytes>(value(key), *entity_, key); }
std::optional<Bytes> ManagedObject::optionalBytes(std::string_view key) {
    return optionalOf<Bytes>(value(key), *entity_, key);
}
StringList ManagedObject::stringList(std::string_view key) {
    return optionalOf<StringList>(value(key), *entity_, key).value_or(StringList{});
}

ManagedObject* ManagedObject::toOne(std::string_view key) {
    const int index = storedRelationship(key);
    if (context_ == nullptr) {
        return nullptr;
    }
    if (index >= 0) {
        fire();
        const auto& link = links_[static_cast<std::size_t>(index)];
        return link ? &context_->objectFor(*link) : nullptr;
    }
    const auto& relationship = *entity_->relationship(key);
    if (relationship.toMany) {
        throw StoreError(StoreError::Kind::schemaMismatch, std::string(key) + " of " + entity_->name + " is to-many.");
    }
    auto related = context_->related(*this, relationship);
    return related.empty() ? nullptr : related.front();
}

void ManagedObject::setToOne(std::string_view key, ManagedObject* object) {
    const int index = storedRelationship(key);
    const auto& relationship = *entity_->relationship(key);
    if (relationship.toMany) {
        throw StoreError(StoreError::Kind::schemaMismatch, std::string(key) + " of " + entity_->name + " is to-many.");
    }
    if (object != nullptr && (object->entity_->name != relationship.destination || object->context_ != context_)) {
        throw StoreError(StoreError::Kind::validation, std::string(key) + " of " + entity_->name + " must be a " +
                                                           relationship.destination + " of the same context.");
    }
    if (context_ == nullptr) {
        throw StoreError(StoreError::Kind::invalidState, "The object no longer belongs to a context.");
    }
    context_->ensureWritable();
    if (index < 0) {
        // The reference lives on the other side of a one-to-one pair.
        for (ManagedObject* current : context_->related(*this, relationship)) {
            if (current != object) {
                current->setToOne(relationship.inverse, nullptr);
            }
        }
        if (object != nullptr) {
            object->setToOne(relationship.inverse, this);
        }
        return;
    }
    fire();
    auto& slot = links_[static_cast<std::size_t>(index)];
    std::optional<ObjectId> link = object ? std::optional<ObjectId>(object->id_) : std::nullopt;
    if (slot == link) {
        return;
    }
    const auto old = slot;
    slot = link;
    context_->noteLinkChange(*this, index, old);
}

std::vector<ManagedObject*> ManagedObject::toMany(std::string_view key) {
    const auto* relationship = entity_->relationship(key);
    if (relationship == nullptr) {
        missingKey(*entity_, key);
    }
    if (!relationship->toMany) {
        throw StoreError(StoreError::Kind::schemaMismatch, std::string(key) + " of " + entity_->name + " is to-one.");
    }
    return context_ ? context_->related(*this, *relationship) : std::vector<ManagedObject*>{};
}

void ManagedObject::addToMany(std::string_view key, ManagedObject& object) {
    const auto* relationship = entity_->relationship(key);
    if (relationship == nullptr || !relationship->toMany) {
        missingKey(*entity_, key);
    }
    object.setToOne(relationship->inverse, this);
}

void ManagedObject::removeFromMany(std::string_view key, ManagedObject& object) {
    const auto* relationship = entity_->relationship(key);
    if (relationship == nullptr || !relationship->toMany) {
        missingKey(*entity_, key);
    }
    if (object.toOne(relationship->inverse) == this) {
        object.setToOne(relationship->inverse, nullptr);
    }
}

std::map<std::string, Value> ManagedObject::changedValues() {
    std::map<std::string, Value> changed;
    if (fault_) {
        return changed;
    }
    for (std::size_t i : changedIndexes()) {
        changed.emplace(entity_->attributes[i].name, values_[i]);
    }
    return changed;
}

std::vector<std::string> ManagedObject::changedKeys() {
    std::vector<std::string> keys;
    if (fault_) {
        return keys;
    }
    for (std::size_t i : changedIndexes()) {
        keys.push_back(entity_->attributes[i].name);
    }
    for (std::size_t i = 0; i < links_.size(); ++i) {
        if (links_[i] != committedLinks_[i]) {
            keys.push_back(entity_->relationships[i].name);
        }
    }
    return keys;
}

} // namespace varek::store
