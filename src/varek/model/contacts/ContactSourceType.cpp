#include "varek/model/contacts/ContactSourceType.h"

#include "varek/foundation/Localization.h"
#include "varek/model/entities/RawValueTable.h"

namespace varek::model {

namespace {

constexpr RawValueTable<ContactSourceType, 3> types{{
    {ContactSourceType::appleContacts, "appleContacts"},
    {ContactSourceType::carddav, "carddav"},
    {ContactSourceType::ldap, "ldap"},
}};

} // namespace

std::string_view rawValue(ContactSourceType type) { return types.rawValue(type); }

std::optional<ContactSourceType> contactSourceTypeFromRawValue(std::string_view text) {
    return types.fromRawValue(text);
}

std::string displayName(ContactSourceType type) {
    using foundation::Localization;
    switch (type) {
    case ContactSourceType::appleContacts: return Localization::text("contact.source.apple_contacts", "Apple Contacts");
    case ContactSourceType::carddav: return Localization::text("contact.source.carddav", "CardDAV");
    case ContactSourceType::ldap: return Localization::text("contact.source.ldap", "LDAP");
    }
    return {};
}

} // namespace varek::model
