#include "varek/platform/SystemKeychain.h"

#include "varek/platform/SecretServiceKeychain.h"

namespace varek::platform {

namespace {
const KeychainItem localFileKeyItem{"", SystemKeychain::localFileKeyAccount};
}

SystemKeychain& SystemKeychain::shared() {
    static SystemKeychain service;
    return service;
}

void SystemKeychain::setKeychain(std::shared_ptr<Keychain> keychain) {
    const std::lock_guard guard(backendLock_);
    keychain_ = std::move(keychain);
}

Keychain& SystemKeychain::keychain() {
    const std::lock_guard guard(backendLock_);
    if (!keychain_) {
        keychain_ = std::make_shared<SecretServiceKeychain>(serviceName);
    }
    return *keychain_;
}

std::optional<Keychain::Bytes> SystemKeychain::loadLocalFileKey() { return keychain().read(localFileKeyItem); }

bool SystemKeychain::addLocalFileKey(const Keychain::Bytes& key) {
    return keychain().add(localFileKeyItem, key, "Varek local file key");
}

} // namespace varek::platform
