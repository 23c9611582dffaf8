#pragma once

#include "varek/model/contacts/LDAPSearchScope.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/store/persistence/ConfigEntityKeys.h"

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

    store::Uuid id() const { return object_->get(store::keys::ldapDirectoryConfig::id); }
    void setId(const store::Uuid& id) { object_->set(store::keys::ldapDirectoryConfig::id, id); }
    std::string name() const { return requiredText(*object_, store::keys::ldapDirectoryConfig::name); }
    void setName(std::string value) { object_->set(store::keys::ldapDirectoryConfig::name, std::move(value)); }
    std::string host() const { return requiredText(*object_, store::keys::ldapDirectoryConfig::host); }
    void setHost(std::string value) { object_->set(store::keys::ldapDirectoryConfig::host, std::move(value)); }
    std::int64_t port() const { return object_->optional(store::keys::ldapDirectoryConfig::port).value_or(0); }
    void setPort(std::int64_t value) { object_->set(store::keys::ldapDirectoryConfig::port, value); }
    std::string baseDN() const { return requiredText(*object_, store::keys::ldapDirectoryConfig::baseDN); }
    void setBaseDN(std::string value) { object_->set(store::keys::ldapDirectoryConfig::baseDN, std::move(value)); }
    // Implicit TLS when true; otherwise the client still starts TLS.
    bool useSSL() const { return object_->get(store::keys::ldapDirectoryConfig::useSSL); }
    void setUseSSL(bool value) { object_->set(store::keys::ldapDirectoryConfig::useSSL, value); }
    std::optional<std::string> bindDN() const { return object_->optional(store::keys::ldapDirectoryConfig::bindDN); }
    void setBindDN(std::optional<std::string> value) {
        object_->set(store::keys::ldapDirectoryConfig::bindDN, std::move(value));
    }
    // "%@" stands for the searched value.
    std::string searchFilter() const { return requiredText(*object_, store::keys::ldapDirectoryConfig::searchFilter); }
    void setSearchFilter(std::string value) {
        object_->set(store::keys::ldapDirectoryConfig::searchFilter, std::move(value));
    }
    std::string searchScopeRaw() const {
        return requiredText(*object_, store::keys::ldapDirectoryConfig::searchScopeRaw);
    }
    void setSearchScopeRaw(std::string value) {
        object_->set(store::keys::ldapDirectoryConfig::searchScopeRaw, std::move(value));
    }
    bool isEnabled() const { return object_->get(store::keys::ldapDirectoryConfig::isEnabled); }
    void setIsEnabled(bool value) { object_->set(store::keys::ldapDirectoryConfig::isEnabled, value); }
    std::int64_t maxResults() const { return object_->get(store::keys::ldapDirectoryConfig::maxResults); }
    void setMaxResults(std::int64_t value) { object_->set(store::keys::ldapDirectoryConfig::maxResults, value); }
    std::int64_t refreshIntervalMinutes() const {
        return object_->get(store::keys::ldapDirectoryConfig::refreshIntervalMinutes);
    }
    void setRefreshIntervalMinutes(std::int64_t value) {
        object_->set(store::keys::ldapDirectoryConfig::refreshIntervalMinutes, value);
    }
    std::optional<store::Date> lastSyncedAt() const {
        return object_->optional(store::keys::ldapDirectoryConfig::lastSyncedAt);
    }
    void setLastSyncedAt(std::optional<store::Date> value) {
        object_->set(store::keys::ldapDirectoryConfig::lastSyncedAt, value);
    }

    // LDAP attribute names of the contact fields.
    std::string emailAttribute() const {
        return requiredText(*object_, store::keys::ldapDirectoryConfig::emailAttribute);
    }
    void setEmailAttribute(std::string value) {
        object_->set(store::keys::ldapDirectoryConfig::emailAttribute, std::move(value));
    }
    std::string givenNameAttribute() const {
        return requiredText(*object_, store::keys::ldapDirectoryConfig::givenNameAttribute);
    }
    void setGivenNameAttribute(std::string value) {
        object_->set(store::keys::ldapDirectoryConfig::givenNameAttribute, std::move(value));
    }
    std::string familyNameAttribute() const {
        return requiredText(*object_, store::keys::ldapDirectoryConfig::familyNameAttribute);
    }
    void setFamilyNameAttribute(std::string value) {
        object_->set(store::keys::ldapDirectoryConfig::familyNameAttribute, std::move(value));
    }
    std::string displayNameAttribute() const {
        return requiredText(*object_, store::keys::ldapDirectoryConfig::displayNameAttribute);
    }
    void setDisplayNameAttribute(std::string value) {
        object_->set(store::keys::ldapDirectoryConfig::displayNameAttribute, std::move(value));
    }
    std::string organizationAttribute() const {
        return requiredText(*object_, store::keys::ldapDirectoryConfig::organizationAttribute);
    }
    void setOrganizationAttribute(std::string value) {
        object_->set(store::keys::ldapDirectoryConfig::organizationAttribute, std::move(value));
    }
    std::string departmentAttribute() const {
        return requiredText(*object_, store::keys::ldapDirectoryConfig::departmentAttribute);
    }
    void setDepartmentAttribute(std::string value) {
        object_->set(store::keys::ldapDirectoryConfig::departmentAttribute, std::move(value));
    }
    std::string titleAttribute() const {
        return requiredText(*object_, store::keys::ldapDirectoryConfig::titleAttribute);
    }
    void setTitleAttribute(std::string value) {
        object_->set(store::keys::ldapDirectoryConfig::titleAttribute, std::move(value));
    }
    std::string phoneAttribute() const {
        return requiredText(*object_, store::keys::ldapDirectoryConfig::phoneAttribute);
    }
    void setPhoneAttribute(std::string value) {
        object_->set(store::keys::ldapDirectoryConfig::phoneAttribute, std::move(value));
    }

    // The stored scope; none for any text but the three raw values.
    std::optional<LDAPSearchScope> searchScope() const { return ldapSearchScopeFromRawValue(searchScopeRaw()); }
    // What the editor shows and searches use: an unknown stored text reads as
    // the stored default, subtree.
    LDAPSearchScope effectiveSearchScope() const { return searchScope().value_or(LDAPSearchScope::subtree); }
    void setSearchScope(LDAPSearchScope scope) { setSearchScopeRaw(std::string(rawValue(scope))); }

    friend bool operator==(const LDAPDirectoryConfig& a, const LDAPDirectoryConfig& b) {
        return a.object_ == b.object_;
    }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
