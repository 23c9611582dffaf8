#pragma once
// What the synchronisation coordinator needs of the keychain service: the
// switch and the two ways of throwing it. Synchronous and blocking.

#include "varek/crypto/SynchronizedOpenPGPKeyBackup.h"
#include "varek/services/accounts/SynchronizedAccountDescriptor.h"

#include <vector>

namespace varek::services {

class KeychainSynchronizationOperating {
public:
    virtual ~KeychainSynchronizationOperating() = default;

    // False in previews, UI-test runs and unit-test hosts; else the user's
    // choice.
    virtual bool isICloudKeychainSyncEnabled() = 0;
    // Publishes this machine's secrets, the backups and the descriptors in
    // one verified change and turns synchronisation on; all or nothing.
    virtual void enableICloudKeychainSynchronization(const std::vector<crypto::SynchronizedOpenPGPKeyBackup>& backups,
                                                     const std::vector<SynchronizedAccountDescriptor>& descriptors) = 0;
    // Removes every synchronised item but the tombstones and turns
    // synchronisation off; all or nothing.
    virtual void disableICloudKeychainSynchronization() = 0;
};

} // namespace varek::services
