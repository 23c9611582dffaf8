#include "varek/crypto/OpenPGPVaultSecretStore.h"

namespace varek::crypto {

namespace {

platform::KeychainItem passphraseItem(const store::Uuid& recordID) {
    return {"", KeychainOpenPGPVaultSecretStore::passphrasePrefix + recordID.toUpperString()};
}

const platform::KeychainItem wrappingKeyItem{"", KeychainOpenPGPVaultSecretStore::wrappingKeyAccount};

} // namespace

KeychainOpenPGPVaultSecretStore::KeychainOpenPGPVaultSecretStore(std::shared_ptr<platform::Keychain> keychain)
    : keychain_(std::move(keychain)) {}

std::optional<OpenPGPVaultSecretStore::Bytes> KeychainOpenPGPVaultSecretStore::loadOpenPGPVaultWrappingKey() {
    const std::lock_guard guard(lock_);
    return keychain_->read(wrappingKeyItem);
}

void KeychainOpenPGPVaultSecretStore::saveOpenPGPVaultWrappingKey(const Bytes& key) {
    const std::lock_guard guard(lock_);
    // Added, never replaced: two processes racing to create the key must not
    // overwrite each other's, or the loser's sealed keys are orphaned.
    if (!keychain_->add(wrappingKeyItem, key, "Varek OpenPGP vault key")) {
        throw platform::KeychainError(platform::KeychainError::Case::failed,
                                      "The OpenPGP vault wrapping key already exists.");
    }
}

std::optional<OpenPGPVaultSecretStore::Bytes>
KeychainOpenPGPVaultSecretStore::loadPGPPassphrase(const store::Uuid& recordID) {
    const std::lock_guard guard(lock_);
    return keychain_->read(passphraseItem(recordID));
}

void KeychainOpenPGPVaultSecretStore::savePGPPassphrase(const Bytes& passphrase, const store::Uuid& recordID) {
    const std::lock_guard guard(lock_);
    keychain_->set(passphraseItem(recordID), passphrase, "Varek OpenPGP passphrase");
}

void KeychainOpenPGPVaultSecretStore::deletePGPPassphrase(const store::Uuid& recordID) {
    const std::lock_guard guard(lock_);
    keychain_->remove(passphraseItem(recordID));
}

} // namespace varek::crypto
