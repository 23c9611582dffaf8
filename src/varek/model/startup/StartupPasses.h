#pragma once
// The start-up passes that need the entity classes, run by StoreStartup over
// a freshly loaded on-disk store in its fixed order. Each but the sensitive
// payload migration reports its failure in the log only; that one throws,
// and its failure makes the store unusable for the launch.

#include <filesystem>
#include <optional>

namespace varek::store {
class ObjectContext;
class PersistentStore;
struct PersistentContainer;
} // namespace varek::store

namespace varek::model {

class PostLoadMaintenance;

class StartupPasses {
public:
    struct IdentitySeedingOutcome {
        int seeded = 0;
        int normalized = 0;
        bool failed = false;
    };
    // Every account gets a default identity when it has none; accounts whose
    // identities are not numbered 0, 1, 2... or have other than one default
    // are normalised.
    static IdentitySeedingOutcome seedDefaultSenderIdentities(store::ObjectContext& viewContext);

    // Seals the legacy draft and Outbox rows, and when anything was sealed,
    // migrated or backed up: checkpoints the store, proves every protected
    // payload, and retires the verified migration backups. Main thread only.
    // Throws.
    static void migrateSensitivePayloads(const store::PersistentContainer& container,
                                         const std::filesystem::path& storeLocation,
                                         const std::optional<std::filesystem::path>& migrationBackup);

    // Every local draft in a drafts mailbox and every Outbox item is sealed
    // with its plaintext columns cleared, and its payload opens. Main thread
    // only. Throws.
    static void verifyProtectedPayloads(store::ObjectContext& viewContext);

    // A store without smart folders gets the built-in ones, numbered in order.
    // True when folders were inserted and saved.
    static bool seedDefaultSmartFolders(store::ObjectContext& viewContext);

    // Sets aside, in the background, archive storage that none of the stored
    // accounts owns.
    static void inspectLocalArchiveOwnership(store::PersistentStore& store, PostLoadMaintenance& maintenance);
};

} // namespace varek::model
