#pragma once
// The application's long-lived services, built once here in the order they
// depend on one another and handed to whoever needs them. Nothing below
// reaches for a process-wide instance of these: the one instance the
// application needs is this object's.
//
// The network threads and the blocking pool are this object's own, so the
// application can end every piece of network work (and drop what it would
// post to the main thread) while the main thread's receiver still exists.
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/services/imap/IMAPServerAlerts.h"

#include <memory>
#include <optional>

namespace varek::platform {
class UserDefaults;
}

namespace varek::crypto {
class CryptoDetectionService;
class DecryptedContentManager;
class EncryptionCoordinator;
class KeyHarvestingService;
} // namespace varek::crypto

namespace varek::model {
class ComposeSourceMaterialStore;
class KeyMappingStore;
class PostLoadMaintenance;
} // namespace varek::model

namespace varek::services {

class ContactsDirectoryService;
class EmailAccountManager;
class KeychainService;
class KeychainSynchronizationCoordinator;
class MailAccountDiscoveryService;
class NotificationService;
class OAuthCredentialResolutionGate;
class SyncEventChannel;

class MailServices {
public:
    struct Options {
        // Where the sync events are read; none: the installed main executor.
        std::optional<asio::any_io_executor> mainExecutor;
        // None: the standard user defaults.
        std::shared_ptr<platform::UserDefaults> defaults;
        // None: the Secret Service store of a normal run.
        std::shared_ptr<KeychainService> keychain;
        // Whether notifications reach the desktop (off in tests).
        bool systemInteractionEnabled = false;
        unsigned networkThreads = foundation::NetworkRuntime::defaultThreadCount();
    };

    explicit MailServices(Options options);
    // Joins the network and blocking work first, then lets the services go
    // in the reverse order of their making.
    ~MailServices();
    MailServices(const MailServices&) = delete;
    MailServices& operator=(const MailServices&) = delete;

    // Stops the network threads and destroys the work still queued on them,
    // so nothing of it runs or posts afterwards; idempotent. The blocking
    // pool is joined too, after the store's maintenance jobs were asked to
    // stop. Services stay usable only for their destruction.
    void stopBackgroundWork();

    foundation::NetworkRuntime& network() { return *network_; }
    foundation::BlockingPool& blockingPool() { return *blockingPool_; }
    // Where the store's start-up passes leave their background jobs.
    model::PostLoadMaintenance& storeMaintenance() { return *storeMaintenance_; }
    const std::shared_ptr<platform::UserDefaults>& defaults() const { return defaults_; }
    const std::shared_ptr<KeychainService>& keychain() const { return keychain_; }
    // The one channel of sync events; the sync coordinator sends on it and
    // the mail runtime reads it.
    const std::shared_ptr<SyncEventChannel>& syncEvents() const { return syncEvents_; }
    // Sends each server alert of a session into syncEvents; for every place
    // that configures IMAP sessions.
    IMAPServerAlertHandler serverAlertHandler() const;
    OAuthCredentialResolutionGate& oauthGate() { return *oauthGate_; }
    const std::shared_ptr<EmailAccountManager>& accountManager() const { return accountManager_; }
    const std::shared_ptr<ContactsDirectoryService>& contactsDirectory() const { return contactsDirectory_; }
    const std::shared_ptr<NotificationService>& notifications() const { return notifications_; }
    // The address-to-key mappings; views give it their context.
    const std::shared_ptr<model::KeyMappingStore>& keyMappingStore() const { return keyMappingStore_; }
    const std::shared_ptr<crypto::EncryptionCoordinator>& encryptionCoordinator() const {
        return encryptionCoordinator_;
    }
    const std::shared_ptr<crypto::KeyHarvestingService>& keyHarvesting() const { return keyHarvesting_; }
    const std::shared_ptr<crypto::DecryptedContentManager>& decryptedContent() const { return decryptedContent_; }
    const std::shared_ptr<crypto::CryptoDetectionService>& cryptoDetection() const { return cryptoDetection_; }
    // Source material of reply and forward windows; main thread only.
    const std::shared_ptr<model::ComposeSourceMaterialStore>& composeSourceMaterial() const {
        return composeSourceMaterial_;
    }
    // Made on first use: discovery keeps threads of its own for lookups.
    MailAccountDiscoveryService& accountDiscovery();
    // Made on first use: it opens the OpenPGP key vault.
    KeychainSynchronizationCoordinator& keychainSynchronization();

private:
    // Declared in the order they are made; the network runtime goes after
    // everything that may hold its sockets, and before what its work only
    // refers to.
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<SyncEventChannel> syncEvents_;
    std::shared_ptr<KeychainService> keychain_;
    std::unique_ptr<OAuthCredentialResolutionGate> oauthGate_;
    std::unique_ptr<foundation::BlockingPool> blockingPool_;
    std::unique_ptr<model::PostLoadMaintenance> storeMaintenance_;
    std::unique_ptr<foundation::NetworkRuntime> network_;
    std::shared_ptr<EmailAccountManager> accountManager_;
    std::shared_ptr<ContactsDirectoryService> contactsDirectory_;
    std::shared_ptr<NotificationService> notifications_;
    std::shared_ptr<model::KeyMappingStore> keyMappingStore_;
    std::shared_ptr<crypto::EncryptionCoordinator> encryptionCoordinator_;
    std::shared_ptr<crypto::KeyHarvestingService> keyHarvesting_;
    std::shared_ptr<crypto::DecryptedContentManager> decryptedContent_;
    std::shared_ptr<crypto::CryptoDetectionService> cryptoDetection_;
    std::shared_ptr<model::ComposeSourceMaterialStore> composeSourceMaterial_;
    std::unique_ptr<foundation::BlockingPool> discoveryPool_;
    std::unique_ptr<MailAccountDiscoveryService> accountDiscovery_;
    std::unique_ptr<KeychainSynchronizationCoordinator> keychainSynchronization_;
};

} // namespace varek::services
