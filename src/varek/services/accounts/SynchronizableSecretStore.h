#pragma once
// The synchronised secret store: a dedicated Secret Service collection of
// the application, apart from the default one. Where the user's Secret
// Service provider synchronises collections between machines, its items
// travel; everywhere else it is a second local store. Also the user's
// choice whether secrets are mirrored into it.

#include "varek/platform/Keychain.h"
#include "varek/platform/UserDefaults.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace varek::services {

using SecretBytes = platform::Keychain::Bytes;

// Each call is independent and takes no lock; every call blocks.
class SynchronizableSecretStoring {
public:
    virtual ~SynchronizableSecretStoring() = default;
    virtual std::optional<SecretBytes> read(const std::string& key) = 0;
    virtual void write(const SecretBytes& data, const std::string& key) = 0;
    // A missing item is success.
    virtual void remove(const std::string& key) = 0;
    virtual std::map<std::string, SecretBytes> allItems() = 0;
};

class SynchronizedCollectionSecretStore : public SynchronizableSecretStoring {
public:
    static constexpr const char* serviceName = "com.tl7-kobalt.varek.synchronized-secrets.v1";
    static constexpr const char* collectionLabel = "Varek synchronized secrets";
    static constexpr const char* itemLabel = "Varek synchronized secret";

    // The Secret Service collection by default; tests hand in another keychain.
    explicit SynchronizedCollectionSecretStore(std::shared_ptr<platform::Keychain> keychain = nullptr);

    std::optional<SecretBytes> read(const std::string& key) override;
    void write(const SecretBytes& data, const std::string& key) override;
    void remove(const std::string& key) override;
    std::map<std::string, SecretBytes> allItems() override;

private:
    std::shared_ptr<platform::Keychain> keychain_;
};

class KeychainSynchronizationPreferenceStoring {
public:
    virtual ~KeychainSynchronizationPreferenceStoring() = default;
    virtual bool isEnabled() = 0;
    virtual void setEnabled(bool enabled) = 0;
};

class UserDefaultsKeychainSynchronizationPreferences : public KeychainSynchronizationPreferenceStoring {
public:
    static constexpr const char* key = "iCloudKeychainSyncEnabled";

    explicit UserDefaultsKeychainSynchronizationPreferences(
        std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    // False when the default is absent. A broken defaults file fails rather
    // than reading as off.
    bool isEnabled() override;
    void setEnabled(bool enabled) override;

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
};

} // namespace varek::services
