#include "varek/services/runtime/MailServices.h"

#include "varek/crypto/CryptoDetectionService.h"
#include "varek/crypto/DecryptedContentManager.h"
#include "varek/crypto/EncryptionCoordinator.h"
#include "varek/crypto/KeyHarvestingService.h"
#include "varek/crypto/OpenPGPKeyVault.h"
#include "varek/crypto/OpenPGPKeyVaultSynchronizationOperations.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/model/compose/ComposeSourceMaterialStore.h"
#include "varek/model/security/KeyMappingStore.h"
#include "varek/model/startup/PostLoadMaintenance.h"
#include "varek/platform/TLSPinningStore.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/accounts/KeychainSynchronizationCoordinator.h"
#include "varek/services/accounts/MailAccountDiscoveryService.h"
#include "varek/services/accounts/OAuthCredentialResolutionGate.h"
#include "varek/services/contacts/ContactsDirectoryService.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/runtime/NotificationService.h"
#include "varek/services/sync/SyncEventChannel.h"

namespace varek::services {

MailServices::MailServices(Options options)
    : defaults_(options.defaults ? std::move(options.defaults) : platform::UserDefaults::standard()),
      syncEvents_(
          SyncEventChannel::create(options.mainExecutor ? *options.mainExecutor : foundation::MainExecutor::get())),
      keychain_(options.keychain ? std::move(options.keychain) : KeychainService::makeStandard()),
      oauthGate_(std::make_unique<OAuthCredentialResolutionGate>()),
      blockingPool_(std::make_unique<foundation::BlockingPool>()),
      storeMaintenance_(std::make_unique<model::PostLoadMaintenance>(*blockingPool_)),
      network_(std::make_unique<foundation::NetworkRuntime>(options.networkThreads)),
      accountManager_(EmailAccountManager::create(
          network_->executor(), std::make_shared<platform::TLSPinningStore>(defaults_),
          EmailAccountManager::defaultIMAPAuthenticationResolver(*keychain_, *blockingPool_, *oauthGate_))),
      contactsDirectory_(std::make_shared<ContactsDirectoryService>(*keychain_)),
      notifications_(
          std::make_shared<NotificationService>(options.systemInteractionEnabled, defaults_, *blockingPool_)),
      keyMappingStore_(std::make_shared<model::KeyMappingStore>()),
      encryptionCoordinator_(std::make_shared<crypto::EncryptionCoordinator>()),
      keyHarvesting_(std::make_shared<crypto::KeyHarvestingService>(*keyMappingStore_)),
      decryptedContent_(std::make_shared<crypto::DecryptedContentManager>()),
      cryptoDetection_(std::make_shared<crypto::CryptoDetectionService>()),
      composeSourceMaterial_(model::ComposeSourceMaterialStore::create()) {
    accountManager_->setServerAlertHandler(serverAlertHandler());
}

IMAPServerAlertHandler MailServices::serverAlertHandler() const {
    return [events = std::weak_ptr<SyncEventChannel>(syncEvents_)](store::Uuid accountID, std::string text) {
        if (auto channel = events.lock()) channel->send({SyncEvent::ServerAlert{accountID, std::move(text)}});
    };
}

MailServices::~MailServices() {
    stopBackgroundWork();
    // Work still queued on the network holds the last references to
    // sessions whose sockets belong to its context: the services let go of
    // theirs first, and the context's destruction ends the rest, on this
    // thread.
    keychainSynchronization_.reset();
    accountDiscovery_.reset();
    notifications_.reset();
    contactsDirectory_.reset();
    accountManager_.reset();
    network_.reset();
}

void MailServices::stopBackgroundWork() {
    network_->stop();
    // The backfill can run for minutes; it is asked to stop between batches
    // rather than awaited to its end.
    storeMaintenance_->requestStop();
    blockingPool_->join();
    if (discoveryPool_) discoveryPool_->join();
}

MailAccountDiscoveryService& MailServices::accountDiscovery() {
    if (!accountDiscovery_) {
        discoveryPool_ = std::make_unique<foundation::BlockingPool>(6);
        auto* pool = discoveryPool_.get();
        accountDiscovery_ = std::make_unique<MailAccountDiscoveryService>(
            pool->executor(), [pool](std::string url) { return fetchAutoconfigDocument(*pool, std::move(url)); },
            [pool](std::string name) { return resolveSRVRecordsWithDNSService(*pool, std::move(name)); },
            systemRandomSRVNumber);
    }
    return *accountDiscovery_;
}

KeychainSynchronizationCoordinator& MailServices::keychainSynchronization() {
    if (!keychainSynchronization_) {
        // The key vault is one per process (its index file and its secrets
        // are); it keeps its generated-key backups in this credential store.
        auto& vault = crypto::OpenPGPKeyVault::shared(keychain_);
        keychainSynchronization_ = std::make_unique<KeychainSynchronizationCoordinator>(
            keychain_, std::make_shared<crypto::OpenPGPKeyVaultSynchronizationOperations>(vault), *blockingPool_);
    }
    return *keychainSynchronization_;
}

} // namespace varek::services
