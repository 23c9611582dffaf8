#pragma once
// The process's system keychain: one keychain backend (the Secret Service
// unless a test installs another) and the lock that serialises its item
// operations, so two threads never both create the same key. It stays one
// process-wide instance because the sealed local file store and the key
// vault, below the services, must share that one lock with every other
// keychain user. The account secret store above it is the services'
// KeychainService.

#include "varek/platform/Keychain.h"

#include <memory>
#include <mutex>

namespace varek::platform {

class SystemKeychain {
public:
    static constexpr const char* serviceName = "com.tl7-kobalt.varek";
    static constexpr const char* localFileKeyAccount = "resuj-xgcxb.zlh";

    static SystemKeychain& shared();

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
