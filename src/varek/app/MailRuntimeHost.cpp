#include "varek/app/MailRuntimeHost.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/platform/TLSPinningStore.h"
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/contacts/ContactsDirectoryService.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/imap/IMAPIdleManager.h"
#include "varek/services/runtime/MailRuntimeController.h"
#include "varek/services/runtime/MailServices.h"
#include "varek/services/runtime/NotificationService.h"
#include "varek/services/runtime/SyncServices.h"
#include "varek/services/sync/IMAPConnectionPool.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/services/sync/SyncIdleMonitor.h"
#include "varek/store/SaveNotice.h"
#include "varek/store/Schema.h"
#include "varek/store/persistence/PersistenceController.h"
#include "varek/viewmodels/StoreChangeFeed.h"

namespace varek::app {

namespace {

std::shared_ptr<services::SyncCoordinator> makeCoordinator(services::MailServices& mail,
                                                           asio::any_io_executor mainExecutor) {
    const auto& accountManager = mail.accountManager();
    auto connectionPool = std::make_shared<services::IMAPConnectionPool>(accountManager);
    // Pins come from the same defaults as for every other session.
    auto idleManager = services::IMAPIdleManager::create(mail.network().executor(),
                                                         std::make_shared<platform::TLSPinningStore>(mail.defaults()));
    idleManager->setServerAlertHandler(mail.serverAlertHandler());
    auto idleMonitor = std::make_shared<services::SyncIdleMonitor>(
        mainExecutor, services::IMAPIdleManaging::forManager(std::move(idleManager)), connectionPool, *mail.keychain(),
        mail.blockingPool(), mail.oauthGate());

    services::SyncCoordinator::Dependencies dependencies;
    dependencies.accountManager = accountManager;
    dependencies.connectionPool = std::move(connectionPool);
    dependencies.idleMonitor = std::move(idleMonitor);
    dependencies.blockingPool = &mail.blockingPool();
    dependencies.events = mail.syncEvents();
    dependencies.mainExecutor = mainExecutor;
    return services::makeSyncServices(std::move(dependencies));
}

} // namespace

MailRuntimeHost::MailRuntimeHost(services::MailServices& mail, const store::PersistentContainer& container)
    : coordinator_(makeCoordinator(mail, foundation::MainExecutor::get())) {
    services::MailRuntimeController::Dependencies dependencies;
    dependencies.coordinator = coordinator_;
    dependencies.modelContext = container.viewContext;
    // The runtime reads its interval from here: a stored manual interval
    // stays manual across launches.
    dependencies.defaults = mail.defaults();
    dependencies.notificationService = mail.notifications();
    dependencies.contactsService = mail.contactsDirectory();
    dependencies.mainExecutor = foundation::MainExecutor::get();
    runtime_ = services::MailRuntimeController::create(std::move(dependencies));
    // Saves of the sync and of the queued actions reach the main context as
    // merges; the unread badge follows them.
    viewContext_ = container.viewContext;
    viewContext_->setMergeObserver(
        [weak = std::weak_ptr<services::MailRuntimeController>(runtime_)](const store::SaveNotice& notice) {
            if (auto runtime = weak.lock()) {
                // Only for changes the badge counts.
                const auto names = viewmodels::changedEntityNames(notice);
                runtime->handleStoreObjectsDidChange({std::vector<std::string>(names.begin(), names.end()), false});
            }
        });
    runtime_->start();
}

MailRuntimeHost::~MailRuntimeHost() {
    viewContext_->setMergeObserver(nullptr);
    if (shutdownTask_) shutdownTask_->cancel();
}

void MailRuntimeHost::applicationBecameActive() {
    foundation::spawnTask(foundation::MainExecutor::get(),
                          [](std::weak_ptr<services::MailRuntimeController> weak) -> asio::awaitable<void> {
                              if (auto runtime = weak.lock()) co_await runtime->handleApplicationWillBecomeActive();
                          }(runtime_));
}

void MailRuntimeHost::shutDown(std::function<void()> finished) {
    shutdownTask_ = std::make_unique<foundation::Task<void>>(
        foundation::spawnTask(foundation::MainExecutor::get(),
                              [](std::shared_ptr<services::MailRuntimeController> runtime,
                                 std::function<void()> finished) -> asio::awaitable<void> {
                                  co_await runtime->shutdown();
                                  finished();
                              }(runtime_, std::move(finished))));
}

} // namespace varek::app
