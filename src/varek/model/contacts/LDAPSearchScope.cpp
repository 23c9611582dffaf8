#include "varek/model/contacts/LDAPSearchScope.h"

#include "varek/foundation/Localization.h"
#include "varek/model/entities/RawValueTable.h"

namespace varek::model {

namespace {

constexpr RawValueTable<LDAPSearchScope, 3> scopes{{
    {LDAPSearchScope::base, "base"},
    {LDAPSearchScope::oneLevel, "oneLevel"},
    {LDAPSearchScope::subtree, "subtree"},
}};

} // namespace

std::string_view rawValue(LDAPSearchScope scope) { return scopes.rawValue(scope); }

std::optional<LDAPSearchScope> ldapSearchScopeFromRawValue(std::string_view text) { return scopes.fromRawValue(text); }

std::string displayName(LDAPSearchScope scope) {
    using foundation::Localization;
    switch (scope) {
    case LDAPSearchScope::base: return Localization::text("ldap.search_scope.base", "Base");
    case LDAPSearchScope::oneLevel: return Localization::text("ldap.search_scope.one_level", "One Level");
    case LDAPSearchScope::subtree: return Localization::text("ldap.search_scope.subtree", "Subtree");
    }
    return {};
}

} // namespace varek::model
