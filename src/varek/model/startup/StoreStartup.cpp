#include "varek/model/startup/StoreStartup.h"

#include "varek/model/importexport/StagedRecordCleanup.h"
#include "varek/model/outbox/OutboxItem.h"
#include "varek/model/startup/PostLoadMaintenance.h"
#include "varek/model/startup/StartupPasses.h"
#include "varek/model/threading/ConversationIdentityBackfillProcessor.h"
#include "varek/store/StoreLog.h"

namespace varek::model {

std::unique_ptr<store::PersistenceController> StoreStartup::open(store::PersistenceController::Options options,
                                                                 PostLoadMaintenance& maintenance) {
    auto controller = std::make_unique<store::PersistenceController>(std::move(options));
    runPasses(*controller, maintenance);
    return controller;
}

void StoreStartup::runPasses(store::PersistenceController& controller, PostLoadMaintenance& maintenance) {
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
    StartupPasses::inspectLocalArchiveOwnership(*container.store, maintenance);
    maintenance.start("Staged record clean-up", [store = container.store, stopping = maintenance.stopRequested()] {
        StagedRecordCleanup::cleanUpCompletedStagedRecords(*store, stopping);
    });
    controller.scheduleLegacyFileReferenceMigration(
        [](store::ManagedObject& item, const OutboxItem::Relocate& relocate) {
            LazyLocalFileKey key;
            return OutboxItem(item).relocateAttachmentPaths(relocate, key);
        });
    auto processor = std::make_shared<ConversationIdentityBackfillProcessor>(container.store, std::function<void()>{},
                                                                             maintenance.stopRequested());
    maintenance.start("Conversation identity backfill", [processor] { processor->runInBackground(); });
}

} // namespace varek::model
