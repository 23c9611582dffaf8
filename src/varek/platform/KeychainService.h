#pragma once
// The process-wide keychain service: one keychain backend (the Secret Service
// unless a test installs another) and the lock that serialises its item
// operations, so two threads never both create the same key.

#include "varek/platform/Keychain.h"

#include <memory>
#include <mutex>

namespace varek::platform {

class KeychainService {
public:
    static constexpr const char* serviceName = "com.tl7-kobalt.varek";
    static constexpr const char* localFileKeyAccount = "resuj-xgcxb.zlh";

    static KeychainService& shared();

    // Replaces the backend (tests); not while operations run.
    void setKeychain(std::shared_ptr<Keychain> keychain);
    Keychain& keychain();

    // Non-recursive; held around each read-create-add sequence.
    std::mutex operationLock;

    // The local file key's bytes, or nothing when the unlocked keyring has no
    // such item. Throws KeychainError. Blocking.
    std::optional<Keychain::Bytes> loadLocalFileKey();
    // Adds the key; false when the item already exists. Throws KeychainError.
    bool addLocalFileKey(const Keychain::Bytes& key);

private:
    std::mutex backendLock_;
    std::shared_ptr<Keychain> keychain_;
};

} // namespace varek::platform
