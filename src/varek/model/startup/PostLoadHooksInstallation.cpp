#include "varek/model/startup/PostLoadHooksInstallation.h"

#include "varek/model/threading/ConversationIdentityBackfillProcessor.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/LocalArchiveStorage.h"
#include "varek/model/startup/PayloadProtectionHooks.h"
#include "varek/model/startup/PostLoadMaintenance.h"
#include "varek/model/rules/SmartFolder.h"
#include "varek/model/importexport/StagedRecordCleanup.h"
#include "varek/store/persistence/PersistenceController.h"

namespace varek::model {

void installPostLoadHooks(store::PostLoadHooks& hooks) {
    installPayloadProtectionHooks(hooks);
    hooks.normalizeIdentities = [](store::ManagedObject& account) { EmailAccount(account).normalizeIdentities(); };
    hooks.seedDefaultSmartFolders = [](store::ObjectContext& context) {
        std::vector<store::ManagedObject*> objects;
        for (const auto& folder : SmartFolder::insertDefaultSmartFolders(context)) {
            objects.push_back(&folder.object());
        }
        return objects;
    };
    hooks.quarantineOrphanedArchiveStorage = [](const std::set<store::Uuid>& accountIds) {
        PostLoadMaintenance::start("Orphaned archive storage quarantine",
                                   [accountIds] { LocalArchiveStorage::quarantineOrphanedArchiveStorage(accountIds); });
    };
    hooks.cleanUpCompletedStagedRecords = [](store::PersistenceController& controller) {
        PostLoadMaintenance::start("Staged record clean-up", [store = controller.container().store] {
            StagedRecordCleanup::cleanUpCompletedStagedRecords(*store, PostLoadMaintenance::isStopping);
        });
    };
    hooks.runConversationIdentityBackfill = [](store::PersistenceController& controller) {
        auto processor = std::make_shared<ConversationIdentityBackfillProcessor>(
            controller.container().store, std::function<void()>{}, PostLoadMaintenance::isStopping);
        PostLoadMaintenance::start("Conversation identity backfill", [processor] { processor->runInBackground(); });
    };
}

} // namespace varek::model
