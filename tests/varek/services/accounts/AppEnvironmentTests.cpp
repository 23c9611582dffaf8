#include "varek/services/accounts/AppEnvironment.h"

#include "varek/services/accounts/KeychainService.h"
#include "varek/services/contacts/ContactsDirectoryService.h"
#include "varek/services/imap/EmailAccountManager.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace varek;
using services::AppEnvironment;

namespace {

class AccountManager final : public services::EmailAccountManaging {};
class ContactsDirectory final : public services::ContactsDirectoryServicing {
public:
    asio::awaitable<void> sync(std::shared_ptr<store::ObjectContext>, std::vector<model::EmailAccount>) override {
        co_return;
    }
};

AppEnvironment::Services processWideServices() {
    AppEnvironment::Services services;
    services.emailAccountManager = std::make_shared<AccountManager>();
    services.encryptionCoordinator =
        AppEnvironment::processWide<crypto::EncryptionCoordinating>(crypto::EncryptionCoordinator::shared());
    services.contactsDirectoryService = std::make_shared<ContactsDirectory>();
    services.keyMappingStore = AppEnvironment::processWide<model::KeyMappingStoring>(model::KeyMappingStore::shared());
    services.keyHarvestingService =
        AppEnvironment::processWide<crypto::KeyHarvestingServicing>(crypto::KeyHarvestingService::shared());
    services.decryptedContentManager =
        AppEnvironment::processWide<crypto::DecryptedContentManaging>(crypto::DecryptedContentManager::shared());
    services.cryptoDetectionService =
        AppEnvironment::processWide<crypto::CryptoDetectionServicing>(crypto::CryptoDetectionService::shared());
    services.tlsPinningStore = AppEnvironment::makeTLSPinningStore();
    return services;
}

} // namespace

TEST(AppEnvironment, RefusesToHandOutAnEmptyRole) {
    try {
        AppEnvironment environment(processWideServices()); // no keychain service
        FAIL() << "built without a keychain service";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("keychainService"), std::string::npos) << e.what();
    }
}

TEST(AppEnvironment, ProcessWideServicesAreOneInstanceEachAndNotOwnedByTheEnvironment) {
    const auto services = processWideServices();
    EXPECT_EQ(services.encryptionCoordinator.get(), &crypto::EncryptionCoordinator::shared());
    EXPECT_EQ(services.encryptionCoordinator.use_count(), 0) << "the class keeps its instance, not the environment";
    // The harvesting service and the environment share one key mapping store.
    EXPECT_EQ(&crypto::KeyHarvestingService::shared().keyMappingStore, services.keyMappingStore.get());
    EXPECT_EQ(&crypto::CryptoDetectionService::shared(), &crypto::CryptoDetectionService::shared());
}

TEST(AppEnvironment, TheSharedEnvironmentHoldsTheProcessWideInstances) {
    auto& environment = AppEnvironment::shared();
    EXPECT_EQ(&environment, &AppEnvironment::shared());
    EXPECT_EQ(environment.emailAccountManager.get(), services::EmailAccountManager::shared().get());
    EXPECT_EQ(environment.keychainService.get(),
              static_cast<services::KeychainServicing*>(&services::KeychainService::shared()));
    EXPECT_EQ(environment.contactsDirectoryService.get(), &services::ContactsDirectoryService::shared());
    EXPECT_EQ(&services::ContactsDirectoryService::shared().keychain(),
              static_cast<services::KeychainServicing*>(&services::KeychainService::shared()));
    EXPECT_EQ(environment.keyMappingStore.get(), &model::KeyMappingStore::shared());
    EXPECT_EQ(environment.cryptoDetectionService.get(), &crypto::CryptoDetectionService::shared());
    EXPECT_NE(environment.tlsPinningStore, nullptr);
}
