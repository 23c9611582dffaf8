#pragma once
// The contacts directory service of the application. The directories
// themselves (address books and LDAP) build on it; what exists so far is its
// place among the application's services and the credential store it reads
// directory passwords from.

#include "varek/services/contacts/ContactsDirectoryServicing.h"

namespace varek::services {

class KeychainServicing;

class ContactsDirectoryService final : public ContactsDirectoryServicing {
public:
    explicit ContactsDirectoryService(KeychainServicing& keychain) : keychain_(keychain) {}

    KeychainServicing& keychain() const { return keychain_; }

    // No directory source exists yet, so there is nothing to bring in.
    asio::awaitable<void> sync(std::shared_ptr<store::ObjectContext> context,
                               std::vector<model::EmailAccount> accounts) override;

private:
    KeychainServicing& keychain_;
};

} // namespace varek::services
