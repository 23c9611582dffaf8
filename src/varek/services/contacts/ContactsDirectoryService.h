#pragma once
// The contacts directory service of the process. The directories themselves
// (address books and LDAP) build on it; what exists so far is its place in
// the application environment and the credential store it reads directory
// passwords from.

#include "varek/services/contacts/ContactsDirectoryServicing.h"

namespace varek::services {

class KeychainServicing;

class ContactsDirectoryService final : public ContactsDirectoryServicing {
public:
    explicit ContactsDirectoryService(KeychainServicing& keychain) : keychain_(keychain) {}

    // The one instance of the process, made on first use with the shared
    // credential store.
    static ContactsDirectoryService& shared();

    KeychainServicing& keychain() const { return keychain_; }

    // No directory source exists yet, so there is nothing to bring in.
    asio::awaitable<void> sync(std::shared_ptr<store::ObjectContext> context,
                               std::vector<model::EmailAccount> accounts) override;

private:
    KeychainServicing& keychain_;
};

} // namespace varek::services
