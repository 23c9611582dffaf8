#pragma once

#include "varek/model/entities/StoredEntity.h"
#include "varek/store/persistence/ConfigEntityKeys.h"

#include <optional>
#include <string>
#include <vector>

namespace varek::model {

class ContactSourceRecord;

// One contact of the merged directory (entity "UnifiedContact"). Deleting it
// deletes the source records merged into it.
class UnifiedContact {
public:
    static constexpr std::string_view entityName = "UnifiedContact";

    explicit UnifiedContact(store::ManagedObject& object) : object_(object) {}
    static UnifiedContact insert(store::ObjectContext& context);

    store::ManagedObject& object() const { return *object_; }

    store::Uuid id() const { return object_->get(store::keys::unifiedContact::id); }
    void setId(const store::Uuid& id) { object_->set(store::keys::unifiedContact::id, id); }
    std::string displayName() const { return requiredText(*object_, store::keys::unifiedContact::displayName); }
    void setDisplayName(std::string value) { object_->set(store::keys::unifiedContact::displayName, std::move(value)); }
    std::string givenName() const { return requiredText(*object_, store::keys::unifiedContact::givenName); }
    void setGivenName(std::string value) { object_->set(store::keys::unifiedContact::givenName, std::move(value)); }
    std::string familyName() const { return requiredText(*object_, store::keys::unifiedContact::familyName); }
    void setFamilyName(std::string value) { object_->set(store::keys::unifiedContact::familyName, std::move(value)); }
    std::optional<std::string> organization() const {
        return object_->optional(store::keys::unifiedContact::organization);
    }
    void setOrganization(std::optional<std::string> value) {
        object_->set(store::keys::unifiedContact::organization, std::move(value));
    }
    std::optional<std::string> department() const { return object_->optional(store::keys::unifiedContact::department); }
    void setDepartment(std::optional<std::string> value) {
        object_->set(store::keys::unifiedContact::department, std::move(value));
    }
    std::optional<std::string> jobTitle() const { return object_->optional(store::keys::unifiedContact::jobTitle); }
    void setJobTitle(std::optional<std::string> value) {
        object_->set(store::keys::unifiedContact::jobTitle, std::move(value));
    }
    store::StringList emails() const { return object_->get(store::keys::unifiedContact::emails); }
    void setEmails(store::StringList value) { object_->set(store::keys::unifiedContact::emails, std::move(value)); }
    store::StringList phoneNumbers() const { return object_->get(store::keys::unifiedContact::phoneNumbers); }
    void setPhoneNumbers(store::StringList value) {
        object_->set(store::keys::unifiedContact::phoneNumbers, std::move(value));
    }
    store::StringList addressLines() const { return object_->get(store::keys::unifiedContact::addressLines); }
    void setAddressLines(store::StringList value) {
        object_->set(store::keys::unifiedContact::addressLines, std::move(value));
    }
    std::optional<store::Bytes> avatarData() const {
        return object_->optional(store::keys::unifiedContact::avatarData);
    }
    void setAvatarData(std::optional<store::Bytes> value) {
        object_->set(store::keys::unifiedContact::avatarData, std::move(value));
    }
    std::optional<std::string> notes() const { return object_->optional(store::keys::unifiedContact::notes); }
    void setNotes(std::optional<std::string> value) {
        object_->set(store::keys::unifiedContact::notes, std::move(value));
    }
    // What directory searches match ("searchText CONTAINS ...").
    std::string searchText() const { return requiredText(*object_, store::keys::unifiedContact::searchText); }
    void setSearchText(std::string value) { object_->set(store::keys::unifiedContact::searchText, std::move(value)); }
    std::optional<store::Date> createdAt() const { return object_->optional(store::keys::unifiedContact::createdAt); }
    void setCreatedAt(store::Date value) { object_->set(store::keys::unifiedContact::createdAt, value); }
    std::optional<store::Date> updatedAt() const { return object_->optional(store::keys::unifiedContact::updatedAt); }
    void setUpdatedAt(store::Date value) { object_->set(store::keys::unifiedContact::updatedAt, value); }

    std::vector<ContactSourceRecord> sources() const;

    friend bool operator==(const UnifiedContact& a, const UnifiedContact& b) { return a.object_ == b.object_; }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
