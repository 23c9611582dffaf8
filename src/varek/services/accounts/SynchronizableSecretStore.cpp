#include "varek/services/accounts/SynchronizableSecretStore.h"

#include "varek/platform/SecretServiceKeychain.h"

namespace varek::services {

namespace {

platform::KeychainItem itemFor(const std::string& key) { return {"", key}; }

} // namespace

SynchronizedCollectionSecretStore::SynchronizedCollectionSecretStore(std::shared_ptr<platform::Keychain> keychain)
    : keychain_(keychain ? std::move(keychain)
                         : std::make_shared<platform::SecretServiceKeychain>(serviceName, collectionLabel)) {}

std::optional<SecretBytes> SynchronizedCollectionSecretStore::read(const std::string& key) {
    return keychain_->read(itemFor(key));
}

void SynchronizedCollectionSecretStore::write(const SecretBytes& data, const std::string& key) {
    keychain_->set(itemFor(key), data, itemLabel);
}

void SynchronizedCollectionSecretStore::remove(const std::string& key) { keychain_->remove(itemFor(key)); }

std::map<std::string, SecretBytes> SynchronizedCollectionSecretStore::allItems() { return keychain_->allItems(); }

UserDefaultsKeychainSynchronizationPreferences::UserDefaultsKeychainSynchronizationPreferences(
    std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

bool UserDefaultsKeychainSynchronizationPreferences::isEnabled() { return defaults_->boolean(key).value_or(false); }

void UserDefaultsKeychainSynchronizationPreferences::setEnabled(bool enabled) { defaults_->set(key, enabled); }

} // namespace varek::services
