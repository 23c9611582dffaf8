#pragma once

#include "varek/model/contacts/ContactSourceType.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/store/persistence/ConfigEntityKeys.h"

#include <optional>
#include <string>

namespace varek::model {

class UnifiedContact;

// Where one merged contact came from (entity "ContactSourceRecord"): the
// source kind and the contact's identity and change tag there.
class ContactSourceRecord {
public:
    static constexpr std::string_view entityName = "ContactSourceRecord";

    // What a source says about one of its contacts.
    struct Origin {
        ContactSourceType sourceType = ContactSourceType::carddav;
        std::string externalId;
        std::optional<std::string> etag;
        std::optional<std::string> href;
        std::optional<std::string> sourceLabel;
        bool isReadOnly = true;
        std::optional<store::Date> lastSyncedAt;
    };

    explicit ContactSourceRecord(store::ManagedObject& object) : object_(object) {}
    static ContactSourceRecord insert(store::ObjectContext& context);
    // A record with a fresh id and every attribute from `origin`; an absent
    // value stays absent. No contact is linked. Not saved.
    static ContactSourceRecord insert(store::ObjectContext& context, const Origin& origin);

    store::ManagedObject& object() const { return *object_; }

    store::Uuid id() const { return object_->get(store::keys::contactSourceRecord::id); }
    void setId(const store::Uuid& id) { object_->set(store::keys::contactSourceRecord::id, id); }
    std::string sourceTypeRaw() const {
        return requiredText(*object_, store::keys::contactSourceRecord::sourceTypeRaw);
    }
    void setSourceTypeRaw(std::string value) {
        object_->set(store::keys::contactSourceRecord::sourceTypeRaw, std::move(value));
    }
    std::string externalId() const { return requiredText(*object_, store::keys::contactSourceRecord::externalId); }
    void setExternalId(std::string value) {
        object_->set(store::keys::contactSourceRecord::externalId, std::move(value));
    }
    std::optional<std::string> etag() const { return object_->optional(store::keys::contactSourceRecord::etag); }
    void setEtag(std::optional<std::string> value) {
        object_->set(store::keys::contactSourceRecord::etag, std::move(value));
    }
    std::optional<std::string> href() const { return object_->optional(store::keys::contactSourceRecord::href); }
    void setHref(std::optional<std::string> value) {
        object_->set(store::keys::contactSourceRecord::href, std::move(value));
    }
    std::optional<std::string> sourceLabel() const {
        return object_->optional(store::keys::contactSourceRecord::sourceLabel);
    }
    void setSourceLabel(std::optional<std::string> value) {
        object_->set(store::keys::contactSourceRecord::sourceLabel, std::move(value));
    }
    bool isReadOnly() const { return object_->get(store::keys::contactSourceRecord::isReadOnly); }
    void setIsReadOnly(bool value) { object_->set(store::keys::contactSourceRecord::isReadOnly, value); }
    std::optional<store::Date> lastSyncedAt() const {
        return object_->optional(store::keys::contactSourceRecord::lastSyncedAt);
    }
    void setLastSyncedAt(std::optional<store::Date> value) {
        object_->set(store::keys::contactSourceRecord::lastSyncedAt, value);
    }

    // None for a stored text that is not one of the raw values.
    std::optional<ContactSourceType> sourceType() const { return contactSourceTypeFromRawValue(sourceTypeRaw()); }

    std::optional<UnifiedContact> contact() const;
    void setContact(const std::optional<UnifiedContact>& contact);

    friend bool operator==(const ContactSourceRecord& a, const ContactSourceRecord& b) {
        return a.object_ == b.object_;
    }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
