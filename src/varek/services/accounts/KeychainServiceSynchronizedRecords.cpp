// The keychain service's synchronised records (account descriptors, key
// backups, their tombstones) and the switching of synchronisation as a whole.

#include "varek/foundation/Localization.h"
#include "varek/platform/LaunchEnvironment.h"
#include "varek/services/accounts/AccountDescriptorSynchronizationError.h"
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/accounts/KeychainSynchronizationError.h"

#include <algorithm>
#include <set>

namespace varek::services {

namespace {

using foundation::Localization;

std::string saveAccountDescriptorMessage() {
    return Localization::text("keychain_sync.error.save_account_descriptor",
                              "The account recovery setup could not be synchronized");
}

std::string deleteAccountDescriptorMessage() {
    return Localization::text("keychain_sync.error.delete_account_descriptor",
                              "The account recovery setup deletion could not be synchronized");
}

std::string saveGeneratedKeyMessage() {
    return Localization::text("keychain_sync.error.save_generated_key",
                              "The generated OpenPGP key could not be synchronized");
}

std::string deleteGeneratedKeyMessage() {
    return Localization::text("keychain_sync.error.delete_generated_key",
                              "The generated OpenPGP key deletion could not be synchronized");
}

// Previews, UI-test runs and unit-test hosts never touch the synchronised
// store, whatever the preference says.
bool environmentForbidsSynchronization() {
    const auto environment = platform::LaunchEnvironment::current();
    return platform::isRunningInPreview(environment) ||
           environment.hasArgument(platform::LaunchEnvironment::uiTestingArgument) ||
           platform::isRunningUnitTests(environment);
}

SecretBytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::string_view textOf(const SecretBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

[[noreturn]] void invalidDescriptor() {
    throw AccountDescriptorSynchronizationError(AccountDescriptorSynchronizationError::Case::invalidDescriptor);
}

[[noreturn]] void invalidKey() { throw KeychainSynchronizationError::invalidSynchronizedOpenPGPKey(); }

// The descriptor's JSON, held to the same checks a reader applies, so that
// nothing is published that another machine would refuse.
std::string checkedDescriptorJson(const SynchronizedAccountDescriptor& descriptor) {
    auto json = descriptor.encoded();
    if (json.size() > SynchronizedAccountDescriptor::maximumItemSize) {
        invalidDescriptor();
    }
    const SynchronizedItems single{{descriptor.itemKey(), bytesOf(json)}};
    if (SynchronizedAccountDescriptor::decodeItems(single).size() != 1) {
        invalidDescriptor();
    }
    return json;
}

std::string checkedBackupJson(const crypto::SynchronizedOpenPGPKeyBackup& backup) {
    if (!backup.isValid()) {
        invalidKey();
    }
    auto json = backup.encoded();
    if (json.size() > crypto::SynchronizedOpenPGPKeyBackup::maximumItemSize) {
        invalidKey();
    }
    return json;
}

// A stored backup or key tombstone passes when it has the size, the JSON,
// the validity and the key its own fingerprint gives; malformed JSON passes
// on as it is.
template <typename Record>
Record checkedKeyItem(const std::string& key, const SecretBytes& data) {
    if (data.empty() || data.size() > Record::maximumItemSize) {
        invalidKey();
    }
    auto record = Record::decode(textOf(data));
    if (!record.isValid() || key != record.itemKey()) {
        invalidKey();
    }
    return record;
}

std::vector<crypto::SynchronizedOpenPGPKeyTombstone> keyTombstonesOf(const SynchronizedItems& items) {
    std::vector<crypto::SynchronizedOpenPGPKeyTombstone> tombstones;
    for (const auto& [key, data] : items) {
        if (startsWith(key, crypto::SynchronizedOpenPGPKeyTombstone::keyPrefix)) {
            tombstones.push_back(checkedKeyItem<crypto::SynchronizedOpenPGPKeyTombstone>(key, data));
        }
    }
    return tombstones;
}

} // namespace

bool KeychainService::isICloudKeychainSyncEnabled() {
    if (environmentForbidsSynchronization()) {
        return false;
    }
    return synchronization_->isEnabled();
}

std::map<std::string, SecretBytes> KeychainService::localSynchronizableSecrets() {
    const bool oauthEnabled = isOAuthEnabled_();
    std::map<std::string, SecretBytes> secrets;
    for (auto& [key, data] : keychain_->allItems()) {
        const auto kind = secretKind(key);
        if (!kind || (*kind == SynchronizedSecretKind::oauth2 && !oauthEnabled)) {
            continue;
        }
        validateSecret(data, key);
        secrets.emplace(key, std::move(data));
    }
    return secrets;
}

void KeychainService::enableICloudKeychainSynchronization(
    const std::vector<crypto::SynchronizedOpenPGPKeyBackup>& backups,
    const std::vector<SynchronizedAccountDescriptor>& descriptors) {
    if (environmentForbidsSynchronization()) {
        return;
    }
    std::lock_guard operation(operationLock);
    auto items = localSynchronizableSecrets();
    std::set<std::string> keysToRemove;
    for (const auto& backup : backups) {
        items[backup.itemKey()] = bytesOf(checkedBackupJson(backup));
    }
    for (const auto& descriptor : descriptors) {
        items[descriptor.itemKey()] = bytesOf(checkedDescriptorJson(descriptor));
        for (const auto& key : SynchronizedAccountDescriptor::itemKeys(descriptor.accountID)) {
            if (key != descriptor.itemKey()) {
                keysToRemove.insert(key);
            }
        }
        keysToRemove.insert(SynchronizedAccountDescriptorTombstone::itemKey(descriptor.accountID));
    }
    std::lock_guard controller(synchronization_->lock());
    synchronization_->enable(items, std::move(keysToRemove));
}

void KeychainService::disableICloudKeychainSynchronization() {
    if (environmentForbidsSynchronization()) {
        return;
    }
    std::lock_guard operation(operationLock);
    std::lock_guard controller(synchronization_->lock());
    auto& store = synchronization_->store();
    const auto items = store.allItems();
    std::map<std::string, SecretBytes> removed;
    for (const auto& [key, data] : items) {
        // Tombstones outlive the switch, so a machine that turns it on later
        // still learns what was deleted.
        if (startsWith(key, crypto::SynchronizedOpenPGPKeyTombstone::keyPrefix) ||
            startsWith(key, SynchronizedAccountDescriptorTombstone::keyPrefix)) {
            continue;
        }
        removed.emplace(key, data);
        try {
            store.remove(key);
        } catch (...) {
            const auto failure = std::current_exception();
            const auto restoration = synchronization_->restore(removed);
            throw KeychainSynchronizationError::operationFailed(synchronizationMessage::disable(), failure,
                                                                restoration);
        }
    }
    synchronization_->preferences().setEnabled(false);
}

void KeychainService::synchronizeAccountDescriptor(const SynchronizedAccountDescriptor& descriptor) {
    if (environmentForbidsSynchronization()) {
        return;
    }
    const auto json = checkedDescriptorJson(descriptor);
    SynchronizableSecretChangeSet changes;
    for (const auto& key : SynchronizedAccountDescriptor::itemKeys(descriptor.accountID)) {
        changes[key] = SynchronizableSecretMutation::remove();
    }
    changes[descriptor.itemKey()] = SynchronizableSecretMutation::set(bytesOf(json));
    changes[SynchronizedAccountDescriptorTombstone::itemKey(descriptor.accountID)] =
        SynchronizableSecretMutation::remove();
    std::lock_guard controller(synchronization_->lock());
    synchronization_->apply(changes, saveAccountDescriptorMessage());
}

void KeychainService::removeAccountDescriptor(const model::Uuid& accountID) {
    if (environmentForbidsSynchronization()) {
        return;
    }
    SynchronizableSecretChangeSet changes;
    for (const auto& key : SynchronizedAccountDescriptor::itemKeys(accountID)) {
        changes[key] = SynchronizableSecretMutation::remove();
    }
    std::lock_guard controller(synchronization_->lock());
    synchronization_->apply(changes, deleteAccountDescriptorMessage());
}

void KeychainService::recordAccountDeletion(const model::Uuid& accountID) {
    if (environmentForbidsSynchronization()) {
        return;
    }
    const SynchronizedAccountDescriptorTombstone tombstone{1, accountID, store::now()};
    const auto json = tombstone.encoded();
    if (json.size() > SynchronizedAccountDescriptorTombstone::maximumItemSize) {
        invalidDescriptor();
    }
    SynchronizableSecretChangeSet changes;
    for (const auto& key : SynchronizedAccountDescriptor::itemKeys(accountID)) {
        changes[key] = SynchronizableSecretMutation::remove();
    }
    changes[SynchronizedAccountDescriptorTombstone::itemKey(accountID)] =
        SynchronizableSecretMutation::set(bytesOf(json));
    std::lock_guard controller(synchronization_->lock());
    synchronization_->apply(changes, deleteAccountDescriptorMessage());
}

std::vector<SynchronizedAccountDescriptor> KeychainService::synchronizedAccountDescriptors() {
    if (environmentForbidsSynchronization()) {
        return {};
    }
    SynchronizedItems items;
    {
        std::lock_guard controller(synchronization_->lock());
        items = synchronization_->allItems();
    }
    std::set<model::Uuid> deleted;
    for (const auto& tombstone : SynchronizedAccountDescriptorTombstone::decodeItems(items)) {
        deleted.insert(tombstone.accountID);
    }
    auto descriptors = SynchronizedAccountDescriptor::decodeItems(items);
    std::erase_if(descriptors, [&](const auto& descriptor) { return deleted.contains(descriptor.accountID); });
    return descriptors;
}

void KeychainService::synchronizeGeneratedOpenPGPKey(const crypto::SynchronizedOpenPGPKeyBackup& backup) {
    const auto json = checkedBackupJson(backup);
    const auto fingerprint = crypto::normalizeFingerprint(backup.fingerprint);
    SynchronizableSecretChangeSet changes;
    changes[std::string(crypto::SynchronizedOpenPGPKeyBackup::keyPrefix) + fingerprint] =
        SynchronizableSecretMutation::set(bytesOf(json));
    changes[std::string(crypto::SynchronizedOpenPGPKeyTombstone::keyPrefix) + fingerprint] =
        SynchronizableSecretMutation::remove();
    std::lock_guard controller(synchronization_->lock());
    synchronization_->apply(changes, saveGeneratedKeyMessage());
}

std::vector<crypto::SynchronizedOpenPGPKeyBackup> KeychainService::generatedOpenPGPKeyBackups() {
    SynchronizedItems items;
    {
        std::lock_guard controller(synchronization_->lock());
        items = synchronization_->allItems();
    }
    std::set<std::string> deleted;
    for (const auto& tombstone : keyTombstonesOf(items)) {
        deleted.insert(tombstone.fingerprint);
    }
    std::vector<crypto::SynchronizedOpenPGPKeyBackup> backups;
    for (const auto& [key, data] : items) {
        if (startsWith(key, crypto::SynchronizedOpenPGPKeyBackup::keyPrefix)) {
            auto backup = checkedKeyItem<crypto::SynchronizedOpenPGPKeyBackup>(key, data);
            if (!deleted.contains(backup.fingerprint)) {
                backups.push_back(std::move(backup));
            }
        }
    }
    std::sort(backups.begin(), backups.end(),
              [](const auto& a, const auto& b) { return a.fingerprint < b.fingerprint; });
    return backups;
}

std::vector<crypto::SynchronizedOpenPGPKeyTombstone>
KeychainService::generatedOpenPGPKeyTombstones(bool readStoreDirectly) {
    SynchronizedItems items;
    {
        std::lock_guard controller(synchronization_->lock());
        items = readStoreDirectly ? synchronization_->store().allItems() : synchronization_->allItems();
    }
    return keyTombstonesOf(items);
}

void KeychainService::removeGeneratedOpenPGPKeyBackup(std::string_view fingerprint) {
    const auto tombstone = crypto::SynchronizedOpenPGPKeyTombstone::make(fingerprint, store::now());
    if (!tombstone.isValid()) {
        invalidKey();
    }
    SynchronizableSecretChangeSet changes;
    changes[tombstone.itemKey()] = SynchronizableSecretMutation::set(bytesOf(tombstone.encoded()));
    changes[std::string(crypto::SynchronizedOpenPGPKeyBackup::keyPrefix) + crypto::normalizeFingerprint(fingerprint)] =
        SynchronizableSecretMutation::remove();
    std::lock_guard controller(synchronization_->lock());
    synchronization_->apply(changes, deleteGeneratedKeyMessage());
}

} // namespace varek::services
