#pragma once
// The passes the controller runs over a freshly loaded on-disk store, in its
// fixed order. Each but the sensitive payload migration reports its failure
// in the log only; that one throws, and its failure makes the store unusable
// for the launch.

#include "varek/store/persistence/PostLoadHooks.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varek::store {

class ObjectContext;
class PersistentStore;
struct PersistentContainer;

// Whether the calling thread is the process's initial (main) thread.
bool isMainThread();

class PostLoadPasses {
public:
    static constexpr std::size_t uuidBackfillBatchSize = 200;

    struct UuidBackfillOutcome {
        std::map<std::string, std::int64_t> backfilled; // entity to rows given an id
        std::vector<std::string> mismatched;            // not in the model, or no UUID `id`
        std::vector<std::string> failed;                // a fetch or save failed
    };
    // Gives every row of the backfill entities without an `id` a new one, in
    // saved batches, on a private context.
    static UuidBackfillOutcome backfillMissingUUIDs(PersistentStore& store);

    struct IdentitySeedingOutcome {
        int seeded = 0;
        int normalized = 0;
        bool failed = false;
    };
    // Every account gets a default identity when it has none; accounts whose
    // identities are not numbered 0, 1, 2... or have other than one default
    // are normalised by the hook.
    static IdentitySeedingOutcome seedDefaultSenderIdentities(ObjectContext& viewContext, const PostLoadHooks& hooks);

    // A store without smart folders gets the built-in ones, numbered in order.
    // True when folders were inserted and saved.
    static bool seedDefaultSmartFolders(ObjectContext& viewContext, const PostLoadHooks& hooks);

    struct LeftoverFilesOutcome {
        int orphanedExternalFiles = 0; // external values no row refers to
        int temporaryItems = 0;        // staging folders and temporary files of cut-short writes
    };
    // Removes what crashes leave beside an on-disk store: external-data files
    // no row refers to (they may still hold the content of deleted rows), the
    // atomic writer's temporary files, and the migration's staging and
    // restore leftovers. Holds the store's write lock while it looks, since
    // external files are written inside a save's transaction. Logs a failure
    // and never throws.
    static LeftoverFilesOutcome removeLeftoverStoreFiles(PersistentStore& store);

    // Hands the ids of every account to the orphaned-archive quarantine.
    static void inspectLocalArchiveOwnership(PersistentStore& store, const PostLoadHooks& hooks);

    // Seals the legacy draft and Outbox rows, and when anything was sealed,
    // migrated or backed up: checkpoints the store, proves every protected
    // payload, and retires the verified migration backups. Main thread only.
    // Throws.
    static void migrateSensitivePayloads(const PersistentContainer& container,
                                         const std::filesystem::path& storeLocation,
                                         const std::optional<std::filesystem::path>& migrationBackup,
                                         const PostLoadHooks& hooks);

    // Folds the write-ahead log of the loaded store at `storeLocation` into
    // the file and truncates it, so no superseded plaintext page survives in
    // the log. The view context must have no unsaved changes; it is reset.
    static void checkpointProtectedStore(const std::filesystem::path& storeLocation,
                                         const PersistentContainer& container);

    // Every local draft in a drafts mailbox and every Outbox item is sealed
    // with its plaintext columns cleared, and opens (through the hook).
    static void verifyProtectedPayloads(ObjectContext& viewContext, const PostLoadHooks& hooks);

    static bool hasClearedLegacyDraftColumns(ManagedObject& message);
    static bool hasClearedLegacyPayloadColumns(ManagedObject& outboxItem);
};

} // namespace varek::store
