#pragma once

#include "varek/model/entities/StoredEntity.h"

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

    store::Uuid id() const { return object_->uuid("id"); }
    void setId(const store::Uuid& id) { object_->set("id", id); }
    std::string displayName() const { return requiredText(*object_, "displayName"); }
    void setDisplayName(std::string value) { object_->set("displayName", std::move(value)); }
    std::string givenName() const { return requiredText(*object_, "givenName"); }
    void setGivenName(std::string value) { object_->set("givenName", std::move(value)); }
    std::string familyName() const { return requiredText(*object_, "familyName"); }
    void setFamilyName(std::string value) { object_->set("familyName", std::move(value)); }
    std::optional<std::string> organization() const { return object_->optionalString("organization"); }
    void setOrganization(std::optional<std::string> value) { setOptional(*object_, "organization", std::move(value)); }
    std::optional<std::string> department() const { return object_->optionalString("department"); }
    void setDepartment(std::optional<std::string> value) { setOptional(*object_, "department", std::move(value)); }
    std::optional<std::string> jobTitle() const { return object_->optionalString("jobTitle"); }
    void setJobTitle(std::optional<std::string> value) { setOptional(*object_, "jobTitle", std::move(value)); }
    store::StringList emails() const { return object_->stringList("emails"); }
    void setEmails(store::StringList value) { object_->set("emails", std::move(value)); }
    store::StringList phoneNumbers() const { return object_->stringList("phoneNumbers"); }
    void setPhoneNumbers(store::StringList value) { object_->set("phoneNumbers", std::move(value)); }
    store::StringList addressLines() const { return object_->stringList("addressLines"); }
    void setAddressLines(store::StringList value) { object_->set("addressLines", std::move(value)); }
    std::optional<store::Bytes> avatarData() const { return object_->optionalBytes("avatarData"); }
    void setAvatarData(std::optional<store::Bytes> value) { setOptional(*object_, "avatarData", std::move(value)); }
    std::optional<std::string> notes() const { return object_->optionalString("notes"); }
    void setNotes(std::optional<std::string> value) { setOptional(*object_, "notes", std::move(value)); }
    // What directory searches match ("searchText CONTAINS ...").
    std::string searchText() const { return requiredText(*object_, "searchText"); }
    void setSearchText(std::string value) { object_->set("searchText", std::move(value)); }
    std::optional<store::Date> createdAt() const { return object_->optionalDate("createdAt"); }
    void setCreatedAt(store::Date value) { object_->set("createdAt", value); }
    std::optional<store::Date> updatedAt() const { return object_->optionalDate("updatedAt"); }
    void setUpdatedAt(store::Date value) { object_->set("updatedAt", value); }

    std::vector<ContactSourceRecord> sources() const;

    friend bool operator==(const UnifiedContact& a, const UnifiedContact& b) { return a.object_ == b.object_; }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
