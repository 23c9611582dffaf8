#pragma once

#include "varek/model/contacts/LDAPSearchScope.h"
#include "varek/model/entities/StoredEntity.h"

#include <optional>
#include <string>
#include <string_view>

namespace varek::model {

// One LDAP directory that contacts and certificates are looked up in (entity
// "LDAPDirectoryConfig"). The row never holds the bind password: that lives
// in the keychain under the directory's id.
class LDAPDirectoryConfig {
public:
    static constexpr std::string_view entityName = "LDAPDirectoryConfig";

    // What the user enters for a new directory.
    struct NewDirectory {
        std::string name;
        std::string host;
        std::int64_t port = 0;
        std::string baseDN;
        bool useSSL = false;
    };

    explicit LDAPDirectoryConfig(store::ManagedObject& object) : object_(object) {}
    static LDAPDirectoryConfig insert(store::ObjectContext& context);
    // A new directory with the editor's starting values: name, host and base
    // DN trimmed, the host standing in for an empty name, no bind name, the
    // mail filter, a subtree search of up to 500 entries refreshed hourly and
    // the usual attribute names. Not saved.
    static LDAPDirectoryConfig insertNew(store::ObjectContext& context, const NewDirectory& entered);

    store::ManagedObject& object() const { return *object_; }

    store::Uuid id() const { return object_->uuid("id"); }
    void setId(const store::Uuid& id) { object_->set("id", id); }
    std::string name() const { return requiredText(*object_, "name"); }
    void setName(std::string value) { object_->set("name", std::move(value)); }
    std::string host() const { return requiredText(*object_, "host"); }
    void setHost(std::string value) { object_->set("host", std::move(value)); }
    std::int64_t port() const { return object_->optionalInteger("port").value_or(0); }
    void setPort(std::int64_t value) { object_->set("port", value); }
    std::string baseDN() const { return requiredText(*object_, "baseDN"); }
    void setBaseDN(std::string value) { object_->set("baseDN", std::move(value)); }
    // Implicit TLS when true; otherwise the client still starts TLS.
    bool useSSL() const { return object_->boolean("useSSL"); }
    void setUseSSL(bool value) { object_->set("useSSL", value); }
    std::optional<std::string> bindDN() const { return object_->optionalString("bindDN"); }
    void setBindDN(std::optional<std::string> value) { setOptional(*object_, "bindDN", std::move(value)); }
    // "%@" stands for the searched value.
    std::string searchFilter() const { return requiredText(*object_, "searchFilter"); }
    void setSearchFilter(std::string value) { object_->set("searchFilter", std::move(value)); }
    std::string searchScopeRaw() const { return requiredText(*object_, "searchScopeRaw"); }
    void setSearchScopeRaw(std::string value) { object_->set("searchScopeRaw", std::move(value)); }
    bool isEnabled() const { return object_->boolean("isEnabled"); }
    void setIsEnabled(bool value) { object_->set("isEnabled", value); }
    std::int64_t maxResults() const { return object_->integer("maxResults"); }
    void setMaxResults(std::int64_t value) { object_->set("maxResults", value); }
    std::int64_t refreshIntervalMinutes() const { return object_->integer("refreshIntervalMinutes"); }
    void setRefreshIntervalMinutes(std::int64_t value) { object_->set("refreshIntervalMinutes", value); }
    std::optional<store::Date> lastSyncedAt() const { return object_->optionalDate("lastSyncedAt"); }
    void setLastSyncedAt(std::optional<store::Date> value) { setOptional(*object_, "lastSyncedAt", value); }

    // LDAP attribute names of the contact fields.
    std::string emailAttribute() const { return requiredText(*object_, "emailAttribute"); }
    void setEmailAttribute(std::string value) { object_->set("emailAttribute", std::move(value)); }
    std::string givenNameAttribute() const { return requiredText(*object_, "givenNameAttribute"); }
    void setGivenNameAttribute(std::string value) { object_->set("givenNameAttribute", std::move(value)); }
    std::string familyNameAttribute() const { return requiredText(*object_, "familyNameAttribute"); }
    void setFamilyNameAttribute(std::string value) { object_->set("familyNameAttribute", std::move(value)); }
    std::string displayNameAttribute() const { return requiredText(*object_, "displayNameAttribute"); }
    void setDisplayNameAttribute(std::string value) { object_->set("displayNameAttribute", std::move(value)); }
    std::string organizationAttribute() const { return requiredText(*object_, "organizationAttribute"); }
    void setOrganizationAttribute(std::string value) { object_->set("organizationAttribute", std::move(value)); }
    std::string departmentAttribute() const { return requiredText(*object_, "departmentAttribute"); }
    void setDepartmentAttribute(std::string value) { object_->set("departmentAttribute", std::move(value)); }
    std::string titleAttribute() const { return requiredText(*object_, "titleAttribute"); }
    void setTitleAttribute(std::string value) { object_->set("titleAttribute", std::move(value)); }
    std::string phoneAttribute() const { return requiredText(*object_, "phoneAttribute"); }
    void setPhoneAttribute(std::string value) { object_->set("phoneAttribute", std::move(value)); }

    // The stored scope; none for any text but the three raw values.
    std::optional<LDAPSearchScope> searchScope() const { return ldapSearchScopeFromRawValue(searchScopeRaw()); }
    // What the editor shows and searches use: an unknown stored text reads as
    // the stored default, subtree.
    LDAPSearchScope effectiveSearchScope() const { return searchScope().value_or(LDAPSearchScope::subtree); }
    void setSearchScope(LDAPSearchScope scope) { setSearchScopeRaw(std::string(rawValue(scope))); }

    friend bool operator==(const LDAPDirectoryConfig& a, const LDAPDirectoryConfig& b) { return a.object_ == b.object_; }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
