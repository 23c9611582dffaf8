#pragma once
// The store's own steps over a freshly loaded on-disk store: the repairs the
// controller runs before the model's start-up passes, and the pieces those
// passes use (the checkpoint, the check that sealed rows kept no plaintext).
// The repairs report their failure in the log only.

#include "varek/store/Value.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varek::store {

class ManagedObject;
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

    // Folds the write-ahead log of the loaded store at `storeLocation` into
    // the file and truncates it, so no superseded plaintext page survives in
    // the log. The view context must have no unsaved changes; it is reset.
    static void checkpointProtectedStore(const std::filesystem::path& storeLocation,
                                         const PersistentContainer& container);

    // Whether a sealed row's plaintext columns are all cleared.
    static bool hasClearedLegacyDraftColumns(ManagedObject& message);
    static bool hasClearedLegacyPayloadColumns(ManagedObject& outboxItem);
};

} // namespace varek::store
