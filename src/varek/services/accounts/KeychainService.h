#pragma once
// The one store of account secrets: one Secret Service item per secret under
// the service "com.tl7-kobalt.varek". While synchronisation is on, account,
// SMTP, OAuth2 and LDAP secrets are mirrored into the synchronised store:
// every save writes both copies, every delete removes both, and every read
// lets a valid synchronised copy win over the local item. Passphrases and
// the local file key stay local.
//
// Any thread but the main thread may call; operations serialise on
// operationLock, and take the synchronisation controller's lock only after it.

#include "varek/crypto/GeneratedKeySynchronizationOperating.h"
#include "varek/crypto/OpenPGPVaultSecretStore.h"
#include "varek/platform/Keychain.h"
#include "varek/services/accounts/KeychainServicing.h"
#include "varek/services/accounts/KeychainSynchronizationOperating.h"
#include "varek/services/accounts/SynchronizableSecretsController.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varek::services {

class KeychainService final : public KeychainServicing,
                              public crypto::OpenPGPVaultSecretStore,
                              public KeychainSynchronizationOperating,
                              public crypto::OpenPGPGeneratedKeySynchronizing {
public:
    static constexpr const char* serviceName = "com.tl7-kobalt.varek";
    static constexpr const char* accountPrefix = "account.";
    static constexpr const char* smtpAccountPrefix = "smtp.account.";
    static constexpr const char* oauth2Prefix = "oauth2.";
    static constexpr const char* ldapPrefix = "ldap.directory.";
    static constexpr const char* localFileKeyAccount = "resuj-xgcxb.zlh";
    static constexpr std::size_t maximumSecretSize = 65536;

    enum class SynchronizedSecretKind { account, smtpAccount, oauth2, ldap };

    // A store over the Secret Service, the synchronised collection and the
    // user defaults: the one a normal run makes, once, at its composition
    // root.
    static std::shared_ptr<KeychainService> makeStandard();

    // `isOAuthEnabled` defaults to OAuth2Service::isOAuthEnabled().
    KeychainService(std::shared_ptr<platform::Keychain> keychain,
                    std::shared_ptr<SynchronizableSecretsController> synchronization,
                    std::function<bool()> isOAuthEnabled = {});

    void saveCredentials(const EmailCredentials& credentials, const store::Uuid& accountID) override;
    void saveSMTPCredentials(const EmailCredentials& credentials, const store::Uuid& accountID) override;
    EmailCredentials loadCredentials(const store::Uuid& accountID) override;
    EmailCredentials loadSMTPCredentials(const store::Uuid& accountID) override;
    void deleteCredentials(const store::Uuid& accountID) override;
    void deleteSMTPCredentials(const store::Uuid& accountID) override;

    void saveOAuth2Credentials(const SecretBytes& data, const store::Uuid& accountID) override;
    bool replaceOAuth2CredentialData(const SecretBytes& data, const store::Uuid& accountID,
                                     const std::optional<SecretBytes>& expected) override;
    std::optional<SecretBytes> loadOAuth2CredentialData(const store::Uuid& accountID) override;
    void deleteOAuth2Credentials(const store::Uuid& accountID) override;

    void saveLDAPPassword(const std::string& password, const store::Uuid& directoryID) override;
    std::string loadLDAPPassword(const store::Uuid& directoryID) override;
    void deleteLDAPPassword(const store::Uuid& directoryID) override;

    // The key vault's secrets, local items only and never mirrored, in the
    // one item layout the vault itself reads (crypto's keychain store).
    std::optional<SecretBytes> loadOpenPGPVaultWrappingKey() override;
    void saveOpenPGPVaultWrappingKey(const SecretBytes& key) override;
    void savePGPPassphrase(const SecretBytes& passphrase, const store::Uuid& keyRecordID) override;
    std::optional<SecretBytes> loadPGPPassphrase(const store::Uuid& keyRecordID) override;
    void deletePGPPassphrase(const store::Uuid& keyRecordID) override;

    // The 32-byte key of the sealed local file store; none when the unlocked
    // keyring has no such item. Throws platform::KeychainError.
    std::optional<SecretBytes> loadLocalFileKey();
    // False, and nothing changed, when the item exists; saveFailed otherwise.
    bool addLocalFileKey(const SecretBytes& key);

    // The kind of a key: a known prefix followed by exactly an upper-case
    // canonical UUID; passphrase and file keys have none.
    static std::optional<SynchronizedSecretKind> secretKind(std::string_view key);
    // Whether `data` is an acceptable secret for `key`; a key without a kind
    // never is.
    static bool isValidSecret(const SecretBytes& data, std::string_view key);
    // Throws KeychainSynchronizationError::invalidSynchronizedSecret.
    static void validateSecret(const SecretBytes& data, std::string_view key);

    // Writes each previous value back, or removes the item where there was
    // none; every entry is tried and the first failure returned.
    std::exception_ptr restoreLocalItems(const std::map<std::string, std::optional<SecretBytes>>& previous);

    SynchronizableSecretsController& synchronization() { return *synchronization_; }

    // The synchronised records and the switch (KeychainServiceSynchronizedRecords.cpp).
    bool isICloudKeychainSyncEnabled() override;
    void enableICloudKeychainSynchronization(const std::vector<crypto::SynchronizedOpenPGPKeyBackup>& backups,
                                             const std::vector<SynchronizedAccountDescriptor>& descriptors) override;
    void disableICloudKeychainSynchronization() override;
    void synchronizeAccountDescriptor(const SynchronizedAccountDescriptor& descriptor) override;
    void removeAccountDescriptor(const model::Uuid& accountID) override;
    void recordAccountDeletion(const model::Uuid& accountID) override;
    std::vector<SynchronizedAccountDescriptor> synchronizedAccountDescriptors() override;
    void synchronizeGeneratedOpenPGPKey(const crypto::SynchronizedOpenPGPKeyBackup& backup) override;
    std::vector<crypto::SynchronizedOpenPGPKeyBackup> generatedOpenPGPKeyBackups() override;
    std::vector<crypto::SynchronizedOpenPGPKeyTombstone> generatedOpenPGPKeyTombstones(bool readStoreDirectly) override;
    void removeGeneratedOpenPGPKeyBackup(std::string_view fingerprint) override;
    // The valid local secrets of the kinds that synchronise; one invalid
    // secret fails the whole collection with invalidSynchronizedSecret.
    std::map<std::string, SecretBytes> localSynchronizableSecrets();

    // Held for the whole of every operation.
    std::recursive_mutex operationLock;

private:
    void saveCredentialItem(const EmailCredentials& credentials, const char* prefix, const store::Uuid& id);
    void saveSynchronizing(const SecretBytes& data, const std::string& key);
    std::optional<SecretBytes> readItem(const std::string& key, bool synchronizes);
    void deleteItem(const char* prefix, const store::Uuid& id);
    EmailCredentials loadCredentialItem(const char* prefix, const store::Uuid& id);

    std::optional<SecretBytes> readLocal(const std::string& key);
    void writeLocal(const SecretBytes& data, const std::string& key);
    void removeLocal(const std::string& key);

    std::shared_ptr<platform::Keychain> keychain_;
    crypto::KeychainOpenPGPVaultSecretStore vaultSecrets_;
    std::shared_ptr<SynchronizableSecretsController> synchronization_;
    std::function<bool()> isOAuthEnabled_;
};

} // namespace varek::services
