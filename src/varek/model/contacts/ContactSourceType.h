#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace varek::model {

// Where a merged contact came from: the system address book, a CardDAV
// address book of an account, or an LDAP directory. Raw values equal the case
// names.
enum class ContactSourceType { appleContacts, carddav, ldap };

inline constexpr std::array<ContactSourceType, 3> allContactSourceTypes{
    ContactSourceType::appleContacts, ContactSourceType::carddav, ContactSourceType::ldap};

std::string_view rawValue(ContactSourceType type);
// Exactly one of the three raw values; anything else is none.
std::optional<ContactSourceType> contactSourceTypeFromRawValue(std::string_view text);
std::string displayName(ContactSourceType type);

} // namespace varek::model
