#pragma once
// The role of the contacts directory service (address books and LDAP
// directories), as the application environment hands it out.

namespace varek::services {

class ContactsDirectoryServicing {
public:
    virtual ~ContactsDirectoryServicing() = default;

protected:
    ContactsDirectoryServicing() = default;
    ContactsDirectoryServicing(const ContactsDirectoryServicing&) = default;
    ContactsDirectoryServicing& operator=(const ContactsDirectoryServicing&) = default;
};

} // namespace varek::services
