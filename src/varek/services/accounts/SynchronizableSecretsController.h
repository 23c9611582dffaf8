#pragma once
// The synchronised store behind one recursive lock, switched by the user's
// preference. Every write is read back and compared; a group of changes is
// applied all or nothing, the earlier contents restored on failure.
//
// The single-item operations take the lock themselves; apply, enable and
// restore expect the caller to hold lock(), so that reading the preference
// and changing the store are one step. A caller that also holds the
// credential store's operation lock takes that one first. Every call blocks.

#include "varek/services/accounts/SynchronizableSecretStore.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace varek::services {

// `data` set: store it; none: remove the item.
struct SynchronizableSecretMutation {
    std::optional<SecretBytes> data;

    static SynchronizableSecretMutation set(SecretBytes bytes) { return {std::move(bytes)}; }
    static SynchronizableSecretMutation remove() { return {std::nullopt}; }
};

using SynchronizableSecretChangeSet = std::map<std::string, SynchronizableSecretMutation>;

class SynchronizableSecretsController {
public:
    SynchronizableSecretsController(std::shared_ptr<SynchronizableSecretStoring> store,
                                    std::shared_ptr<KeychainSynchronizationPreferenceStoring> preferences);

    std::recursive_mutex& lock() { return lock_; }

    bool isEnabled();
    // Empty while synchronisation is off.
    std::map<std::string, SecretBytes> allItems();
    // None while synchronisation is off.
    std::optional<SecretBytes> readSecret(const std::string& key);
    // Write and verify; nothing while off. Not rolled back on failure.
    void writeSecret(const SecretBytes& data, const std::string& key);
    void removeSecret(const std::string& key);

    // Caller holds lock(). Nothing while off. Keys in ascending order; on a
    // failure every touched key is put back as it was and operationFailed
    // carries `message`.
    void apply(const SynchronizableSecretChangeSet& changes, const std::string& message);
    // Caller holds lock(). Works while off; turns synchronisation on only
    // when every write and removal succeeded.
    void enable(const std::map<std::string, SecretBytes>& items, std::set<std::string> keysToRemove);
    // Caller holds lock(). Writes every item back; the first failure is
    // returned (null when all were written).
    std::exception_ptr restore(const std::map<std::string, SecretBytes>& items);

private:
    using Snapshot = std::map<std::string, std::optional<SecretBytes>>;
    using Step = std::pair<std::string, SynchronizableSecretMutation>;

    // Snapshots every key, runs the steps in the given order, and on the
    // first failure rolls the touched keys back from last to first.
    void applyInOrder(const std::vector<Step>& steps, const std::string& message);

    void writeVerified(const SecretBytes& data, const std::string& key);
    Snapshot snapshot(const std::set<std::string>& keys);
    std::exception_ptr rollback(const std::vector<std::string>& touched, const Snapshot& snapshot);

    std::shared_ptr<SynchronizableSecretStoring> store_;
    std::shared_ptr<KeychainSynchronizationPreferenceStoring> preferences_;
    std::recursive_mutex lock_;
};

} // namespace varek::services
