#pragma once
// The onboarding's desktop actions as the application runs them: each does
// its blocking part (the keyring, the session bus, xdg-mime) on the blocking
// pool, never on the main thread.

#include "varek/foundation/BlockingPool.h"
#include "varek/viewmodels/OnboardingModel.h"

#include <memory>
#include <string>

namespace varek::services {
class KeychainServicing;
class KeychainSynchronizationCoordinator;
class NotificationService;
} // namespace varek::services

namespace varek::viewmodels {

// Registers `desktopEntry` (a setting, never user input) as the handler of
// mail links with xdg-mime (`program`, or the one in PATH).
std::function<asio::awaitable<void>()> defaultMailRegistration(foundation::BlockingPool& pool, std::string desktopEntry,
                                                               std::string program = {});

// Yes when a notification server answers on the session bus; no, without
// asking, when the run may not touch the desktop.
std::function<asio::awaitable<bool>()> notificationPermission(std::shared_ptr<services::NotificationService> service);

// Publishes the accounts' descriptors to the synchronised Secret Service
// collection and turns synchronisation on. The references must outlive the
// returned action.
std::function<asio::awaitable<void>(std::vector<model::EmailAccount>)>
keychainRecovery(services::KeychainSynchronizationCoordinator& coordinator, services::KeychainServicing& keychain,
                 foundation::BlockingPool& pool);

} // namespace varek::viewmodels
