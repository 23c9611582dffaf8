#pragma once
// The one place that switches keychain synchronisation on and off and keeps
// the OpenPGP key vault in step with the synchronised items.
//
// Operations run one at a time, first come first served, through the
// coordinator's own gate; an operation that calls another of the same
// coordinator (in its task or a child task) runs it at once. A task
// cancelled while it waits for the gate fails with CancellationError and
// changes nothing. Keychain calls block, so they run on the blocking pool,
// never on the caller's thread. Vault and keychain errors pass on unchanged.

#include "varek/crypto/GeneratedKeySynchronizationOperating.h"
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/ReentrantAsyncFIFOOperationGate.h"
#include "varek/services/accounts/KeychainSynchronizationOperating.h"

#include <memory>
#include <vector>

namespace varek::services {

class KeychainSynchronizationCoordinator {
public:
    // The pool must outlive the coordinator.
    KeychainSynchronizationCoordinator(std::shared_ptr<KeychainSynchronizationOperating> keychain,
                                       std::shared_ptr<crypto::GeneratedKeySynchronizationOperating> openPGPVault,
                                       foundation::BlockingPool& pool);

    // Whether synchronisation is on; any thread, without waiting for the
    // gate.
    bool isEnabled() const;

    // Publishes the descriptors with this machine's secrets and generated
    // key backups, turns synchronisation on, then brings in the keys
    // generated elsewhere (a failure there leaves synchronisation on).
    asio::awaitable<void> synchronize(std::vector<SynchronizedAccountDescriptor> descriptors);

    // Brings in the keys generated elsewhere first, so none is lost, then
    // removes the synchronised copies and turns synchronisation off.
    asio::awaitable<void> disable();

    // Applies the synchronised key tombstones and backups to the vault.
    asio::awaitable<void> applyVaultSynchronization();

private:
    static asio::awaitable<void> synchronizeBody(KeychainSynchronizationCoordinator* self,
                                                 std::vector<SynchronizedAccountDescriptor> descriptors);
    static asio::awaitable<void> disableBody(KeychainSynchronizationCoordinator* self);
    static asio::awaitable<void> applyBody(KeychainSynchronizationCoordinator* self);

    std::shared_ptr<KeychainSynchronizationOperating> keychain_;
    std::shared_ptr<crypto::GeneratedKeySynchronizationOperating> openPGPVault_;
    foundation::BlockingPool& pool_;
    foundation::ReentrantAsyncFIFOOperationGate operationGate_;
};

} // namespace varek::services
