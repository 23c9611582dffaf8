#pragma once
// One stored row as an object of a context: attribute values with their
// kinds checked, relationships, and the committed snapshot that tells which
// values changed. Objects are shared: the context holds each registered
// object, and an ObjectHandle keeps one alive beyond that. A plain pointer
// or reference stays valid while the object is registered; once the object
// leaves its context (its insertion undone, its deletion saved, its row
// deleted by a merged save) the context keeps it only until its next save,
// merge, rollback or reset, then frees it unless a handle holds it.
//
// Typed entity classes hold a handle and read and write through typed keys
// (AttributeKey.h), an index rather than a search by name:
//
//     class Mailbox {
//     public:
//         explicit Mailbox(ManagedObject& object) : object_(object) {}
//         std::string path() const { return object_->get(keys::mailbox::path); }
//         void setPath(std::string v) { object_->set(keys::mailbox::path, std::move(v)); }
//     private:
//         ObjectHandle object_;
//     };

#include "varek/store/AttributeKey.h"
#include "varek/store/ObjectId.h"
#include "varek/store/Value.h"

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace varek::store {

class ObjectContext;

class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
public:
    ManagedObject(ObjectContext& context, const EntityDescription& entity, ObjectId id);
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    const EntityDescription& entity() const { return *entity_; }
    const ObjectId& objectId() const { return id_; }
    // The owning context; nullptr once the object was removed from it (its
    // insertion undone, or its row deleted by a merged save).
    ObjectContext* context() const { return context_; }

    bool isInserted() const { return inserted_; }
    bool isDeleted() const { return deleted_; }
    bool isFault() const { return fault_; }
    // Inserted, deleted, or a value differs from the committed one.
    bool hasChanges() const;

    // Attribute access. Reading a fault loads the row.
    const Value& value(std::string_view key);
    void set(std::string_view key, Value value);

    std::string string(std::string_view key);
    std::optional<std::string> optionalString(std::string_view key);
    bool boolean(std::string_view key);
    std::optional<bool> optionalBoolean(std::string_view key);
    std::int64_t integer(std::string_view key);
    std::optional<std::int64_t> optionalInteger(std::string_view key);
    Uuid uuid(std::string_view key);
    std::optional<Uuid> optionalUuid(std::string_view key);
    Date date(std::string_view key);
    std::optional<Date> optionalDate(std::string_view key);
    Bytes bytes(std::string_view key);
    std::optional<Bytes> optionalBytes(std::string_view key);
    StringList stringList(std::string_view key);

    // Typed keys: the value of a required attribute (StoreError when it has
    // none), of an optional one, and setting either. A string list without a
    // value reads as empty.
    template <typename T>
    T get(const AttributeKey<T>& key) {
        const Value& v = valueAt(key.index, key.name);
        if (const T* typed = std::get_if<T>(&v)) {
            return *typed;
        }
        if constexpr (std::is_same_v<T, StringList>) {
            if (isNull(v)) {
                return {};
            }
        }
        throwUnreadable(key.index, isNull(v));
    }
    template <typename T>
    std::optional<T> optional(const AttributeKey<T>& key) {
        const Value& v = valueAt(key.index, key.name);
        if (const T* typed = std::get_if<T>(&v)) {
            return *typed;
        }
        if (isNull(v)) {
            return std::nullopt;
        }
        throwUnreadable(key.index, false);
    }
    template <typename T>
    void set(const AttributeKey<T>& key, std::type_identity_t<T> value) {
        setAt(key.index, key.name, Value(std::move(value)));
    }
    template <typename T>
    void set(const AttributeKey<T>& key, std::optional<std::type_identity_t<T>> value) {
        setAt(key.index, key.name, value ? Value(std::move(*value)) : Value());
    }

    // Relationships. Reading loads what the store holds, merged with the
    // context's unsaved changes.
    ManagedObject* toOne(std::string_view key);
    void setToOne(std::string_view key, ManagedObject* object);
    std::vector<ManagedObject*> toMany(std::string_view key);
    void addToMany(std::string_view key, ManagedObject& object);
    void removeFromMany(std::string_view key, ManagedObject& object);

    // Changed attribute values, by name, against the committed snapshot.
    std::map<std::string, Value> changedValues();
    // Names of changed attributes and stored relationships.
    std::vector<std::string> changedKeys();

    // Fields the object holds only in memory, never stored (decrypted text,
    // say): created empty on first use, dropped when the object is turned
    // back into a fault without merging and with the object itself. One type
    // per object; asking for another is a programming error.
    template <typename T>
    T& transient() {
        if (!transient_) {
            transient_ = std::make_shared<T>();
            transientType_ = &typeid(T);
        } else if (*transientType_ != typeid(T)) {
            throw std::logic_error("A managed object's transient fields were asked for as another type.");
        }
        return *static_cast<T*>(transient_.get());
    }

private:
    friend class ObjectContext;

    const AttributeDescription& attribute(std::string_view key, int& index) const;
    const Value& valueAt(int index, std::string_view name);
    void setAt(int index, std::string_view name, Value value);
    void assign(int index, Value value);
    void checkKey(int index, std::string_view name) const;
    [[noreturn]] void throwUnreadable(int index, bool missing) const;
    int storedRelationship(std::string_view key) const;
    void fire(); // loads a fault

    // The committed value of an attribute: the one kept when it was first
    // changed, else the current one.
    const Value& committedValue(std::size_t index) const;
    bool valueChanged(std::size_t index) const;
    // Keeps the committed value of `index` before its first change.
    void keepOriginal(std::size_t index);
    // The committed value becomes `value` (a merged save of another context).
    void setCommittedValue(std::size_t index, Value value);
    // Indexes of the attributes whose value differs from the committed one,
    // in order.
    std::vector<std::size_t> changedIndexes() const;
    // The current values become the committed ones.
    void commitValues() { originals_.clear(); }
    // Every attribute counts as changed from nil (an inserted object).
    void keepNilOriginals();

    ObjectContext* context_;
    const EntityDescription* entity_;
    ObjectId id_;
    bool inserted_ = false;
    bool deleted_ = false;
    bool fault_ = true;
    std::int64_t rowVersion_ = 0;
    std::vector<Value> values_;
    // The committed values of the attributes changed since the row was read
    // or saved, by attribute index, sorted. A loaded object is mostly only
    // read, and a second copy of every value would double what it holds.
    std::vector<std::pair<std::size_t, Value>> originals_;
    // Row references of stored to-one relationships, by relationship index.
    std::vector<std::optional<ObjectId>> links_;
    std::vector<std::optional<ObjectId>> committedLinks_;
    std::shared_ptr<void> transient_;
    const std::type_info* transientType_ = nullptr;
};

} // namespace varek::store
