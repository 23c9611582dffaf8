#pragma once
// The one place from which views and services take the application's
// long-lived services, each by its role rather than its class. The fields
// are set once and never change, so a reference taken from them stays valid
// without locking; the environment belongs to the main thread, and a caller
// elsewhere reads the field it needs there and carries the reference back.

#include "varek/crypto/CryptoDetectionService.h"
#include "varek/crypto/DecryptedContentManager.h"
#include "varek/crypto/EncryptionCoordinator.h"
#include "varek/crypto/KeyHarvestingService.h"
#include "varek/foundation/TLSCertificatePin.h"
#include "varek/model/security/KeyMappingStore.h"
#include "varek/services/contacts/ContactsDirectoryServicing.h"
#include "varek/services/imap/EmailAccountManaging.h"

#include <memory>

namespace varek::services {

// The credential store's role, declared with the store.
class KeychainServicing;

class AppEnvironment {
public:
    // The nine services in field order.
    struct Services {
        std::shared_ptr<EmailAccountManaging> emailAccountManager;
        std::shared_ptr<crypto::EncryptionCoordinating> encryptionCoordinator;
        std::shared_ptr<KeychainServicing> keychainService;
        std::shared_ptr<ContactsDirectoryServicing> contactsDirectoryService;
        std::shared_ptr<model::KeyMappingStoring> keyMappingStore;
        std::shared_ptr<crypto::KeyHarvestingServicing> keyHarvestingService;
        std::shared_ptr<crypto::DecryptedContentManaging> decryptedContentManager;
        std::shared_ptr<crypto::CryptoDetectionServicing> cryptoDetectionService;
        std::shared_ptr<foundation::TLSPinningStoring> tlsPinningStore;
    };

    // Throws std::invalid_argument when a service is missing: an environment
    // never hands out an empty role.
    explicit AppEnvironment(Services services);

    // The application's environment, made on first use from the
    // process-wide instance of each service, in field order.
    static AppEnvironment& shared();

    // A process-wide instance as a field value; the environment refers to it
    // without owning it, since its class keeps it for the life of the process.
    template <typename Role, typename Instance>
    static std::shared_ptr<Role> processWide(Instance& instance) {
        return std::shared_ptr<Role>(std::shared_ptr<Role>(), &instance);
    }

    // A new pinning store over the standard user defaults.
    static std::shared_ptr<foundation::TLSPinningStoring> makeTLSPinningStore();

    const std::shared_ptr<EmailAccountManaging> emailAccountManager;
    const std::shared_ptr<crypto::EncryptionCoordinating> encryptionCoordinator;
    const std::shared_ptr<KeychainServicing> keychainService;
    const std::shared_ptr<ContactsDirectoryServicing> contactsDirectoryService;
    const std::shared_ptr<model::KeyMappingStoring> keyMappingStore;
    const std::shared_ptr<crypto::KeyHarvestingServicing> keyHarvestingService;
    const std::shared_ptr<crypto::DecryptedContentManaging> decryptedContentManager;
    const std::shared_ptr<crypto::CryptoDetectionServicing> cryptoDetectionService;
    const std::shared_ptr<foundation::TLSPinningStoring> tlsPinningStore;
};

} // namespace varek::services
