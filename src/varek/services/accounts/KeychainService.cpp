#include "varek/services/accounts/KeychainService.h"

#include "ostrel/text/Unicode.h"
#include "varek/platform/SecretServiceKeychain.h"
#include "varek/services/accounts/KeychainError.h"
#include "varek/services/accounts/KeychainSynchronizationError.h"
#include "varek/services/accounts/OAuth2Service.h"

namespace varek::services {

namespace {

constexpr const char* localItemLabel = "Varek account secret";

std::string keyFor(const char* prefix, const store::Uuid& id) { return prefix + id.toUpperString(); }

platform::KeychainItem itemFor(const std::string& key) { return {"", key}; }

template <typename Operation>
auto wrapped(bool saving, Operation operation) {
    try {
        return operation();
    } catch (...) {
        const auto error = std::current_exception();
        if (saving) {
            throw KeychainError::saveFailed(error);
        }
        throw KeychainError::deleteFailed(error);
    }
}

} // namespace

std::shared_ptr<KeychainService> KeychainService::makeStandard() {
    return std::make_shared<KeychainService>(std::make_shared<platform::SecretServiceKeychain>(serviceName),
                                             std::make_shared<SynchronizableSecretsController>(
                                                 std::make_shared<SynchronizedCollectionSecretStore>(),
                                                 std::make_shared<UserDefaultsKeychainSynchronizationPreferences>()));
}

KeychainService::KeychainService(std::shared_ptr<platform::Keychain> keychain,
                                 std::shared_ptr<SynchronizableSecretsController> synchronization,
                                 std::function<bool()> isOAuthEnabled)
    : keychain_(std::move(keychain)), vaultSecrets_(keychain_), synchronization_(std::move(synchronization)),
      isOAuthEnabled_(isOAuthEnabled ? std::move(isOAuthEnabled) : [] { return OAuth2Service::isOAuthEnabled(); }) {}

std::optional<SecretBytes> KeychainService::readLocal(const std::string& key) { return keychain_->read(itemFor(key)); }

void KeychainService::writeLocal(const SecretBytes& data, const std::string& key) {
    keychain_->set(itemFor(key), data, localItemLabel);
}

void KeychainService::removeLocal(const std::string& key) { keychain_->remove(itemFor(key)); }

std::exception_ptr
KeychainService::restoreLocalItems(const std::map<std::string, std::optional<SecretBytes>>& previous) {
    std::exception_ptr first;
    for (const auto& [key, data] : previous) {
        try {
            if (data) {
                writeLocal(*data, key);
            } else {
                removeLocal(key);
            }
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    return first;
}

void KeychainService::saveSynchronizing(const SecretBytes& data, const std::string& key) {
    const std::lock_guard guard(operationLock);
    wrapped(true, [&] {
        validateSecret(data, key);
        if (!synchronization_->isEnabled()) {
            writeLocal(data, key);
            return;
        }
        const auto previous = readLocal(key);
        writeLocal(data, key);
        try {
            synchronization_->writeSecret(data, key);
        } catch (...) {
            const auto failure = std::current_exception();
            throw KeychainSynchronizationError::operationFailed(synchronizationMessage::secretNotSynchronized(),
                                                                failure, restoreLocalItems({{key, previous}}));
        }
    });
}

void KeychainService::saveCredentialItem(const EmailCredentials& credentials, const char* prefix,
                                         const store::Uuid& id) {
    const auto data = wrapped(true, [&] { return credentials.encode(); });
    saveSynchronizing(data, keyFor(prefix, id));
}

std::optional<SecretBytes> KeychainService::readItem(const std::string& key, bool synchronizes) {
    const std::lock_guard guard(operationLock);
    const auto local = readLocal(key);
    if (!synchronizes) {
        return local;
    }
    const bool localValid = local && isValidSecret(*local, key);
    // An invalid local item is deleted rather than returned.
    const auto dropLocalAndFail = [&](const std::exception_ptr& error) -> std::optional<SecretBytes> {
        if (local) {
            removeLocal(key);
        }
        std::rethrow_exception(error);
    };
    if (synchronization_->isEnabled()) {
        std::optional<SecretBytes> remote;
        try {
            remote = synchronization_->readSecret(key);
        } catch (...) {
            return localValid ? local : dropLocalAndFail(std::current_exception());
        }
        if (remote) {
            if (!isValidSecret(*remote, key)) {
                return localValid ? local
                                  : dropLocalAndFail(std::make_exception_ptr(
                                        KeychainSynchronizationError::invalidSynchronizedSecret()));
            }
            if (local == remote) {
                return remote;
            }
            try {
                writeLocal(*remote, key);
            } catch (...) {
                return localValid ? local : dropLocalAndFail(std::current_exception());
            }
            return remote;
        }
    }
    if (local && !localValid) {
        return dropLocalAndFail(std::make_exception_ptr(KeychainSynchronizationError::invalidSynchronizedSecret()));
    }
    return local;
}

void KeychainService::deleteItem(const char* prefix, const store::Uuid& id) {
    const auto key = keyFor(prefix, id);
    const std::lock_guard guard(operationLock);
    wrapped(false, [&] {
        if (!synchronization_->isEnabled()) {
            removeLocal(key);
            return;
        }
        const auto previous = readLocal(key);
        removeLocal(key);
        try {
            synchronization_->removeSecret(key);
        } catch (...) {
            const auto failure = std::current_exception();
            throw KeychainSynchronizationError::operationFailed(synchronizationMessage::secretNotRemoved(), failure,
                                                                restoreLocalItems({{key, previous}}));
        }
    });
}

EmailCredentials KeychainService::loadCredentialItem(const char* prefix, const store::Uuid& id) {
    const std::lock_guard guard(operationLock);
    const auto data = readItem(keyFor(prefix, id), true);
    auto credentials = data ? EmailCredentials::decode(*data) : std::nullopt;
    if (!credentials) {
        throw KeychainError::credentialsNotFound();
    }
    return *credentials;
}

void KeychainService::saveCredentials(const EmailCredentials& credentials, const store::Uuid& accountID) {
    saveCredentialItem(credentials, accountPrefix, accountID);
}

void KeychainService::saveSMTPCredentials(const EmailCredentials& credentials, const store::Uuid& accountID) {
    saveCredentialItem(credentials, smtpAccountPrefix, accountID);
}

EmailCredentials KeychainService::loadCredentials(const store::Uuid& accountID) {
    return loadCredentialItem(accountPrefix, accountID);
}

EmailCredentials KeychainService::loadSMTPCredentials(const store::Uuid& accountID) {
    return loadCredentialItem(smtpAccountPrefix, accountID);
}

void KeychainService::deleteCredentials(const store::Uuid& accountID) { deleteItem(accountPrefix, accountID); }

void KeychainService::deleteSMTPCredentials(const store::Uuid& accountID) { deleteItem(smtpAccountPrefix, accountID); }

void KeychainService::saveOAuth2Credentials(const SecretBytes& data, const store::Uuid& accountID) {
    const auto key = keyFor(oauth2Prefix, accountID);
    const std::lock_guard guard(operationLock);
    if (isOAuthEnabled_()) {
        saveSynchronizing(data, key);
        return;
    }
    wrapped(true, [&] { writeLocal(data, key); });
}

bool KeychainService::replaceOAuth2CredentialData(const SecretBytes& data, const store::Uuid& accountID,
                                                  const std::optional<SecretBytes>& expected) {
    const std::lock_guard guard(operationLock);
    if (loadOAuth2CredentialData(accountID) != expected) {
        return false;
    }
    saveOAuth2Credentials(data, accountID);
    return true;
}

std::optional<SecretBytes> KeychainService::loadOAuth2CredentialData(const store::Uuid& accountID) {
    const std::lock_guard guard(operationLock);
    return readItem(keyFor(oauth2Prefix, accountID), isOAuthEnabled_());
}

void KeychainService::deleteOAuth2Credentials(const store::Uuid& accountID) { deleteItem(oauth2Prefix, accountID); }

void KeychainService::saveLDAPPassword(const std::string& password, const store::Uuid& directoryID) {
    saveSynchronizing(SecretBytes(password.begin(), password.end()), keyFor(ldapPrefix, directoryID));
}

std::string KeychainService::loadLDAPPassword(const store::Uuid& directoryID) {
    const std::lock_guard guard(operationLock);
    const auto data = readItem(keyFor(ldapPrefix, directoryID), true);
    std::string password = data ? std::string(data->begin(), data->end()) : std::string();
    if (!data || !ostrel::text::isValidUTF8(password)) {
        throw KeychainError::credentialsNotFound();
    }
    return password;
}

void KeychainService::deleteLDAPPassword(const store::Uuid& directoryID) { deleteItem(ldapPrefix, directoryID); }

std::optional<SecretBytes> KeychainService::loadOpenPGPVaultWrappingKey() {
    const std::lock_guard guard(operationLock);
    return vaultSecrets_.loadOpenPGPVaultWrappingKey();
}

void KeychainService::saveOpenPGPVaultWrappingKey(const SecretBytes& key) {
    const std::lock_guard guard(operationLock);
    wrapped(true, [&] { vaultSecrets_.saveOpenPGPVaultWrappingKey(key); });
}

void KeychainService::savePGPPassphrase(const SecretBytes& passphrase, const store::Uuid& keyRecordID) {
    const std::lock_guard guard(operationLock);
    wrapped(true, [&] { vaultSecrets_.savePGPPassphrase(passphrase, keyRecordID); });
}

std::optional<SecretBytes> KeychainService::loadPGPPassphrase(const store::Uuid& keyRecordID) {
    const std::lock_guard guard(operationLock);
    return vaultSecrets_.loadPGPPassphrase(keyRecordID);
}

void KeychainService::deletePGPPassphrase(const store::Uuid& keyRecordID) {
    const std::lock_guard guard(operationLock);
    wrapped(false, [&] { vaultSecrets_.deletePGPPassphrase(keyRecordID); });
}

std::optional<SecretBytes> KeychainService::loadLocalFileKey() {
    const std::lock_guard guard(operationLock);
    return readLocal(localFileKeyAccount);
}

bool KeychainService::addLocalFileKey(const SecretBytes& key) {
    const std::lock_guard guard(operationLock);
    return wrapped(true, [&] { return keychain_->add(itemFor(localFileKeyAccount), key, "Varek local file key"); });
}

} // namespace varek::services
