#include "varek/model/contacts/LDAPDirectoryConfig.h"

#include "varek/foundation/UnicodeText.h"

namespace varek::model {

LDAPDirectoryConfig LDAPDirectoryConfig::insert(store::ObjectContext& context) {
    return LDAPDirectoryConfig(insertEntity(context, entityName));
}

LDAPDirectoryConfig LDAPDirectoryConfig::insertNew(store::ObjectContext& context, const NewDirectory& entered) {
    using foundation::trimmingWhitespaceAndNewlines;
    LDAPDirectoryConfig directory = insert(context);
    std::string host = trimmingWhitespaceAndNewlines(entered.host);
    std::string name = trimmingWhitespaceAndNewlines(entered.name);
    directory.setName(name.empty() ? host : std::move(name));
    directory.setHost(std::move(host));
    directory.setPort(entered.port);
    directory.setBaseDN(trimmingWhitespaceAndNewlines(entered.baseDN));
    directory.setUseSSL(entered.useSSL);
    directory.setBindDN(std::nullopt);
    directory.setSearchFilter("(mail=%@)");
    directory.setSearchScope(LDAPSearchScope::subtree);
    directory.setIsEnabled(true);
    directory.setMaxResults(500);
    directory.setRefreshIntervalMinutes(60);
    directory.setLastSyncedAt(std::nullopt);
    directory.setEmailAttribute("mail");
    directory.setGivenNameAttribute("givenName");
    directory.setFamilyNameAttribute("sn");
    directory.setDisplayNameAttribute("displayName");
    directory.setOrganizationAttribute("o");
    directory.setDepartmentAttribute("ou");
    directory.setTitleAttribute("title");
    directory.setPhoneAttribute("telephoneNumber");
    return directory;
}

} // namespace varek::model
