#pragma once
// The keychain as the OpenPGP key vault sees it: its wrapping key and one
// passphrase item per record. Declared here, beneath the services, so that
// the vault can be built and tested without them; the default store speaks
// to the platform keychain with the same items the credential store uses.
//
// Every call blocks on the Secret Service: call it off the main thread.
// A load returns nothing only when the keyring is reachable, unlocked and
// holds no such item; a locked or unreachable keyring throws
// platform::KeychainError, so a caller never mistakes it for "absent".

#include "varek/platform/Keychain.h"
#include "varek/store/Value.h"

#include <memory>
#include <mutex>
#include <optional>

namespace varek::crypto {

class OpenPGPVaultSecretStore {
public:
    using Bytes = platform::Keychain::Bytes;
    virtual ~OpenPGPVaultSecretStore() = default;

    virtual std::optional<Bytes> loadOpenPGPVaultWrappingKey() = 0;
    virtual void saveOpenPGPVaultWrappingKey(const Bytes& key) = 0;

    virtual std::optional<Bytes> loadPGPPassphrase(const store::Uuid& recordID) = 0;
    virtual void savePGPPassphrase(const Bytes& passphrase, const store::Uuid& recordID) = 0;
    virtual void deletePGPPassphrase(const store::Uuid& recordID) = 0;
};

class KeychainOpenPGPVaultSecretStore final : public OpenPGPVaultSecretStore {
public:
    static constexpr const char* wrappingKeyAccount = "openpgp.vault.wrapping-key.v1";
    static constexpr const char* passphrasePrefix = "pgp.passphrase.";

    explicit KeychainOpenPGPVaultSecretStore(std::shared_ptr<platform::Keychain> keychain);

    std::optional<Bytes> loadOpenPGPVaultWrappingKey() override;
    void saveOpenPGPVaultWrappingKey(const Bytes& key) override;
    std::optional<Bytes> loadPGPPassphrase(const store::Uuid& recordID) override;
    void savePGPPassphrase(const Bytes& passphrase, const store::Uuid& recordID) override;
    void deletePGPPassphrase(const store::Uuid& recordID) override;

private:
    std::shared_ptr<platform::Keychain> keychain_;
    std::mutex lock_;
};

} // namespace varek::crypto
