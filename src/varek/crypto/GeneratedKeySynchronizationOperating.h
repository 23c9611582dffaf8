#pragma once
// What keeps the OpenPGP key vault and the synchronised keychain in step,
// seen from each side. The vault offers GeneratedKeySynchronizationOperating
// to the synchronisation coordinator; the keychain service offers
// OpenPGPGeneratedKeySynchronizing to the vault. Both live here, beneath the
// services, so that the vault can be built without them.

#include "varek/crypto/SynchronizedOpenPGPKeyBackup.h"
#include "varek/foundation/Async.h"

#include <string_view>
#include <vector>

namespace varek::crypto {

class GeneratedKeySynchronizationOperating {
public:
    virtual ~GeneratedKeySynchronizationOperating() = default;

    // One backup, version 1, for each key of the vault that this system
    // generated. Throws when a seal does not open or a passphrase is missing.
    virtual asio::awaitable<std::vector<SynchronizedOpenPGPKeyBackup>> synchronizedKeyBackups() = 0;

    // Deletes every generated key that has a tombstone, then adds every
    // listed backup the vault lacks. Does nothing while synchronisation is
    // off, in previews, UI-test runs and unit-test hosts.
    virtual asio::awaitable<void> restoreSynchronizedKeys() = 0;
};

// The keychain service's key backup operations. Synchronous and blocking:
// call them off the main thread.
class OpenPGPGeneratedKeySynchronizing {
public:
    virtual ~OpenPGPGeneratedKeySynchronizing() = default;

    virtual bool isICloudKeychainSyncEnabled() = 0;
    // Publishes the backup and removes a tombstone of the same key.
    virtual void synchronizeGeneratedOpenPGPKey(const SynchronizedOpenPGPKeyBackup& backup) = 0;
    // Backups without a tombstone, by ascending fingerprint.
    virtual std::vector<SynchronizedOpenPGPKeyBackup> generatedOpenPGPKeyBackups() = 0;
    // With `readStoreDirectly`, read even while synchronisation is off.
    virtual std::vector<SynchronizedOpenPGPKeyTombstone> generatedOpenPGPKeyTombstones(bool readStoreDirectly) = 0;
    // Removes the backup and writes its tombstone.
    virtual void removeGeneratedOpenPGPKeyBackup(std::string_view fingerprint) = 0;
};

} // namespace varek::crypto
