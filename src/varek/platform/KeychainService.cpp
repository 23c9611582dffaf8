#include "varek/platform/KeychainService.h"

#include "varek/platform/SecretServiceKeychain.h"

namespace varek::platform {

namespace {
const KeychainItem localFileKeyItem{"", KeychainService::localFileKeyAccount};
}

KeychainService& KeychainService::shared() {
    static KeychainService service;
    return service;
}

void KeychainService::setKeychain(std::shared_ptr<Keychain> keychain) {
    const std::lock_guard guard(backendLock_);
    keychain_ = std::move(keychain);
}

Keychain& KeychainService::keychain() {
    const std::lock_guard guard(backendLock_);
    if (!keychain_) {
        keychain_ = std::make_shared<SecretServiceKeychain>(serviceName);
    }
    return *keychain_;
}

std::optional<Keychain::Bytes> KeychainService::loadLocalFileKey() { return keychain().read(localFileKeyItem); }

bool KeychainService::addLocalFileKey(const Keychain::Bytes& key) {
    return keychain().add(localFileKeyItem, key, "Varek local file key");
}

} // namespace varek::platform
