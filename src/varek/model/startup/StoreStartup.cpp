#include "varek/model/startup/StoreStartup.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/model/importexport/StagedRecordCleanup.h"
#include "varek/model/outbox/OutboxItem.h"
#include "varek/model/startup/PostLoadMaintenance.h"
#include "varek/model/startup/StartupPasses.h"
#include "varek/model/threading/ConversationIdentityBackfillProcessor.h"
#include "varek/store/StoreLog.h"

namespace varek::model {

std::unique_ptr<store::PersistenceController> StoreStartup::open(store::PersistenceController::Options options) {
    auto controller = std::make_unique<store::PersistenceController>(std::move(options));
    runPasses(*controller);
    return controller;
}

void StoreStartup::runPasses(store::PersistenceController& controller) {
    if (!controller.needsPostLoadPasses()) {
        return;
    }
    const auto& container = controller.container();
    StartupPasses::seedDefaultSenderIdentities(*container.viewContext);
    try {
        StartupPasses::migrateSensitivePayloads(container, *controller.storeLocation(), controller.migrationBackup());
    } catch (const std::exception& error) {
        store::storeLogger("persistence")->critical("Sensitive payload migration failed: {}", error.what());
        controller.setLoadError(std::current_exception());
        return;
    } catch (...) {
        store::storeLogger("persistence")->critical("Sensitive payload migration failed: unknown error");
        controller.setLoadError(std::current_exception());
        return;
    }
    StartupPasses::seedDefaultSmartFolders(*container.viewContext);
    StartupPasses::inspectLocalArchiveOwnership(*container.store);
    PostLoadMaintenance::start("Staged record clean-up", [store = container.store] {
        StagedRecordCleanup::cleanUpCompletedStagedRecords(*store, PostLoadMaintenance::isStopping);
    });
    controller.scheduleLegacyFileReferenceMigration(
        [](store::ManagedObject& item, const OutboxItem::Relocate& relocate) {
            LazyLocalFileKey key;
            return OutboxItem(item).relocateAttachmentPaths(relocate, key);
        });
    auto processor = std::make_shared<ConversationIdentityBackfillProcessor>(container.store, std::function<void()>{},
                                                                             PostLoadMaintenance::isStopping);
    PostLoadMaintenance::start("Conversation identity backfill", [processor] { processor->runInBackground(); });
}

store::PersistenceController& StoreStartup::shared() {
    static const std::unique_ptr<store::PersistenceController> controller = [] {
        store::PersistenceController::Options options;
        if (foundation::MainExecutor::isInstalled()) {
            options.mainExecutor = foundation::MainExecutor::get();
        }
        return open(std::move(options));
    }();
    return *controller;
}

} // namespace varek::model
