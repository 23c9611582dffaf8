#include "varek/services/accounts/KeychainSynchronizationCoordinator.h"

#include "varek/crypto/OpenPGPKeyVault.h"
#include "varek/crypto/OpenPGPKeyVaultSynchronizationOperations.h"
#include "varek/services/accounts/KeychainService.h"

namespace varek::services {

KeychainSynchronizationCoordinator::KeychainSynchronizationCoordinator(
    std::shared_ptr<KeychainSynchronizationOperating> keychain,
    std::shared_ptr<crypto::GeneratedKeySynchronizationOperating> openPGPVault, foundation::BlockingPool& pool)
    : keychain_(std::move(keychain)), openPGPVault_(std::move(openPGPVault)), pool_(pool) {}

bool KeychainSynchronizationCoordinator::isEnabled() const { return keychain_->isICloudKeychainSyncEnabled(); }

asio::awaitable<void>
KeychainSynchronizationCoordinator::synchronize(std::vector<SynchronizedAccountDescriptor> descriptors) {
    co_await operationGate_.run(synchronizeBody(this, std::move(descriptors)));
}

asio::awaitable<void> KeychainSynchronizationCoordinator::disable() { co_await operationGate_.run(disableBody(this)); }

asio::awaitable<void> KeychainSynchronizationCoordinator::applyVaultSynchronization() {
    co_await operationGate_.run(applyBody(this));
}

asio::awaitable<void>
KeychainSynchronizationCoordinator::synchronizeBody(KeychainSynchronizationCoordinator* self,
                                                    std::vector<SynchronizedAccountDescriptor> descriptors) {
    const auto backups = co_await self->openPGPVault_->synchronizedKeyBackups();
    auto* keychain = self->keychain_.get();
    co_await self->pool_.run(
        [keychain, &backups, &descriptors] { keychain->enableICloudKeychainSynchronization(backups, descriptors); });
    co_await self->openPGPVault_->restoreSynchronizedKeys();
}

asio::awaitable<void> KeychainSynchronizationCoordinator::disableBody(KeychainSynchronizationCoordinator* self) {
    co_await self->openPGPVault_->restoreSynchronizedKeys();
    auto* keychain = self->keychain_.get();
    co_await self->pool_.run([keychain] { keychain->disableICloudKeychainSynchronization(); });
}

asio::awaitable<void> KeychainSynchronizationCoordinator::applyBody(KeychainSynchronizationCoordinator* self) {
    co_await self->openPGPVault_->restoreSynchronizedKeys();
}

} // namespace varek::services
