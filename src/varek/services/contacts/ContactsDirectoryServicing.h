#pragma once
// The role of the contacts directory service (address books and LDAP
// directories), as the application environment and the mail runtime see it.

#include "varek/foundation/Async.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/store/ObjectContext.h"

#include <memory>
#include <vector>

namespace varek::services {

class ContactsDirectoryServicing {
public:
    virtual ~ContactsDirectoryServicing() = default;
    // Brings the contact cache up to date with the accounts' and the
    // context's directories; reports nothing and never fails to the caller.
    virtual asio::awaitable<void> sync(std::shared_ptr<store::ObjectContext> context,
                                       std::vector<model::EmailAccount> accounts) = 0;

protected:
    ContactsDirectoryServicing() = default;
    ContactsDirectoryServicing(const ContactsDirectoryServicing&) = default;
    ContactsDirectoryServicing& operator=(const ContactsDirectoryServicing&) = default;
};

} // namespace varek::services
