#pragma once
// The post-load work that needs the entity models. The store runs the passes
// in their fixed order and owns their mechanism (contexts, saves, checkpoint,
// backups); the model and service layers fill in what only they know, and the
// application hands the filled set to the controller. A hook left empty is
// skipped.

#include "varek/store/persistence/LegacyFileReferenceMigration.h"
#include "varek/store/Value.h"

#include <functional>
#include <set>
#include <vector>

namespace varek::store {

class ManagedObject;
class ObjectContext;
class PersistenceController;

struct PostLoadHooks {
    // Seals the legacy local drafts of the view context as one transactional
    // mutation; returns how many it sealed. Runs on the main thread.
    std::function<int(ObjectContext& viewContext)> protectLegacyDrafts;
    // Seals the legacy Outbox payloads (each reopened and compared before its
    // plaintext goes) and saves; returns how many it sealed.
    std::function<int(ObjectContext& viewContext)> protectLegacyOutboxPayloads;
    // Open and decode one sealed payload, throwing when it does not open;
    // the proof after the checkpoint runs them on every protected row.
    std::function<void(ManagedObject& message)> openLocalDraftPayload;
    std::function<void(ManagedObject& outboxItem)> openOutboxPayload;

    // Puts an account's identities in order with exactly one default.
    std::function<void(ManagedObject& account)> normalizeIdentities;
    // Inserts the built-in smart folders and returns them in their order.
    std::function<std::vector<ManagedObject*>(ObjectContext& viewContext)> seedDefaultSmartFolders;
    // Sets aside archive storage that none of these accounts owns.
    std::function<void(const std::set<Uuid>& accountIds)> quarantineOrphanedArchiveStorage;

    // Re-roots the attachment paths inside one sealed Outbox payload.
    LegacyFileReferenceMigration::OutboxItemMigration migrateOutboxItemFileReferences;

    // Background maintenance, started after the passes; each starts its own
    // work and returns at once.
    std::function<void(PersistenceController& controller)> cleanUpLocalArchiveMessages;
    std::function<void(PersistenceController& controller)> cleanUpCompletedStagedRecords;
    std::function<void(PersistenceController& controller)> runConversationIdentityBackfill;
};

} // namespace varek::store
