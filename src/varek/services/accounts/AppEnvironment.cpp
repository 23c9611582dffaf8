#include "varek/services/accounts/AppEnvironment.h"

#include "varek/platform/TLSPinningStore.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/contacts/ContactsDirectoryService.h"
#include "varek/services/imap/EmailAccountManager.h"

#include <stdexcept>

namespace varek::services {

namespace {

template <typename Role>
std::shared_ptr<Role> required(std::shared_ptr<Role> service, const char* field) {
    if (!service) {
        throw std::invalid_argument(std::string("AppEnvironment: no service for ") + field);
    }
    return service;
}

} // namespace

AppEnvironment::AppEnvironment(Services services)
    : emailAccountManager(required(std::move(services.emailAccountManager), "emailAccountManager")),
      encryptionCoordinator(required(std::move(services.encryptionCoordinator), "encryptionCoordinator")),
      keychainService(required(std::move(services.keychainService), "keychainService")),
      contactsDirectoryService(required(std::move(services.contactsDirectoryService), "contactsDirectoryService")),
      keyMappingStore(required(std::move(services.keyMappingStore), "keyMappingStore")),
      keyHarvestingService(required(std::move(services.keyHarvestingService), "keyHarvestingService")),
      decryptedContentManager(required(std::move(services.decryptedContentManager), "decryptedContentManager")),
      cryptoDetectionService(required(std::move(services.cryptoDetectionService), "cryptoDetectionService")),
      tlsPinningStore(required(std::move(services.tlsPinningStore), "tlsPinningStore")) {}

AppEnvironment& AppEnvironment::shared() {
    // A braced list is evaluated left to right, so the services come to life
    // in field order.
    static auto* environment = new AppEnvironment(Services{
        EmailAccountManager::shared(),
        processWide<crypto::EncryptionCoordinating>(crypto::EncryptionCoordinator::shared()),
        processWide<KeychainServicing>(KeychainService::shared()),
        processWide<ContactsDirectoryServicing>(ContactsDirectoryService::shared()),
        processWide<model::KeyMappingStoring>(model::KeyMappingStore::shared()),
        processWide<crypto::KeyHarvestingServicing>(crypto::KeyHarvestingService::shared()),
        processWide<crypto::DecryptedContentManaging>(crypto::DecryptedContentManager::shared()),
        processWide<crypto::CryptoDetectionServicing>(crypto::CryptoDetectionService::shared()),
        makeTLSPinningStore(),
    });
    return *environment;
}

std::shared_ptr<foundation::TLSPinningStoring> AppEnvironment::makeTLSPinningStore() {
    return std::make_shared<platform::TLSPinningStore>(platform::UserDefaults::standard());
}

} // namespace varek::services
