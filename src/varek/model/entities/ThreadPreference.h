#pragma once

#include "varek/model/entities/StoredEntity.h"
#include "varek/store/persistence/ImportEntityKeys.h"

#include <optional>
#include <string>

namespace varek::model {

// Whether the user muted one thread of an account (entity
// "ThreadPreference"); one row per account and thread key.
class ThreadPreference {
public:
    static constexpr std::string_view entityName = "ThreadPreference";

    explicit ThreadPreference(store::ManagedObject& object) : object_(object) {}
    static ThreadPreference insert(store::ObjectContext& context);

    store::ManagedObject& object() const { return *object_; }

    store::Uuid id() const { return object_->get(store::keys::threadPreference::id); }
    void setId(const store::Uuid& id) { object_->set(store::keys::threadPreference::id, id); }
    std::optional<store::Uuid> accountID() const { return object_->optional(store::keys::threadPreference::accountID); }
    void setAccountID(const store::Uuid& value) { object_->set(store::keys::threadPreference::accountID, value); }
    std::string threadIdentifier() const {
        return requiredText(*object_, store::keys::threadPreference::threadIdentifier);
    }
    void setThreadIdentifier(std::string value) {
        object_->set(store::keys::threadPreference::threadIdentifier, std::move(value));
    }
    bool isMuted() const { return object_->get(store::keys::threadPreference::isMuted); }
    void setIsMuted(bool value) { object_->set(store::keys::threadPreference::isMuted, value); }
    std::optional<store::Date> createdAt() const { return object_->optional(store::keys::threadPreference::createdAt); }
    void setCreatedAt(store::Date value) { object_->set(store::keys::threadPreference::createdAt, value); }
    std::optional<store::Date> updatedAt() const { return object_->optional(store::keys::threadPreference::updatedAt); }
    void setUpdatedAt(store::Date value) { object_->set(store::keys::threadPreference::updatedAt, value); }

    friend bool operator==(const ThreadPreference& a, const ThreadPreference& b) { return a.object_ == b.object_; }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
