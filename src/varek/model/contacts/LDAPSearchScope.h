#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace varek::model {

// How far below its base DN an LDAP directory search reaches. Raw values
// equal the case names.
enum class LDAPSearchScope { base, oneLevel, subtree };

inline constexpr std::array<LDAPSearchScope, 3> allLDAPSearchScopes{LDAPSearchScope::base, LDAPSearchScope::oneLevel,
                                                                    LDAPSearchScope::subtree};

std::string_view rawValue(LDAPSearchScope scope);
// Exactly one of the three raw texts; anything else is none.
std::optional<LDAPSearchScope> ldapSearchScopeFromRawValue(std::string_view text);
std::string displayName(LDAPSearchScope scope);

} // namespace varek::model
