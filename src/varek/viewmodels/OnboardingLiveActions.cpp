#include "varek/viewmodels/OnboardingLiveActions.h"

#include "varek/platform/DefaultMailApplication.h"
#include "varek/services/accounts/KeychainSynchronizationCoordinator.h"
#include "varek/services/accounts/OAuth2Service.h"
#include "varek/services/accounts/SynchronizedAccountDescriptor.h"
#include "varek/services/runtime/NotificationService.h"

namespace varek::viewmodels {

namespace {

asio::awaitable<void> registerOnPool(foundation::BlockingPool* pool, std::string desktopEntry, std::string program) {
    // Named first: g++ 12 mis-destroys a temporary lambda inside co_await.
    auto registration =
        pool->run([desktopEntry, program] { platform::DefaultMailApplication(program).registerHandler(desktopEntry); });
    co_await std::move(registration);
}

asio::awaitable<bool> askNotificationServer(std::shared_ptr<services::NotificationService> service) {
    if (!service || !service->systemInteractionEnabled()) co_return false;
    co_await service->refreshSystemStatus();
    co_return service->isServerAvailable();
}

asio::awaitable<void> publishDescriptors(services::KeychainSynchronizationCoordinator* coordinator,
                                         services::KeychainServicing* keychain, foundation::BlockingPool* pool,
                                         std::vector<model::EmailAccount> accounts) {
    auto descriptors = co_await services::SynchronizedAccountDescriptor::make(
        accounts, *keychain, services::OAuth2Service::isOAuthEnabled(), *pool);
    co_await coordinator->synchronize(std::move(descriptors));
}

} // namespace

std::function<asio::awaitable<void>()> defaultMailRegistration(foundation::BlockingPool& pool, std::string desktopEntry,
                                                               std::string program) {
    return [pool = &pool, desktopEntry = std::move(desktopEntry), program = std::move(program)] {
        return registerOnPool(pool, desktopEntry, program);
    };
}

std::function<asio::awaitable<bool>()> notificationPermission(std::shared_ptr<services::NotificationService> service) {
    return [service = std::move(service)] { return askNotificationServer(service); };
}

std::function<asio::awaitable<void>(std::vector<model::EmailAccount>)>
keychainRecovery(services::KeychainSynchronizationCoordinator& coordinator, services::KeychainServicing& keychain,
                 foundation::BlockingPool& pool) {
    return [coordinator = &coordinator, keychain = &keychain, pool = &pool](std::vector<model::EmailAccount> accounts) {
        return publishDescriptors(coordinator, keychain, pool, std::move(accounts));
    };
}

} // namespace varek::viewmodels
