#pragma once
// Opens the local store and runs the application's start-up passes over it,
// in their fixed order: the controller's own repairs (crash leftovers, UUID
// backfill) while it opens, then sender identities, the sealing and proof of
// sensitive payloads (a failure there is the store's load error and stops
// the sequence), smart folders, archive ownership, and the background
// maintenance (staged-import clean-up, the legacy file-reference migration,
// the conversation identity backfill), which starts on `maintenance` and
// returns at once.

#include "varek/store/persistence/PersistenceController.h"

#include <memory>

namespace varek::model {

class PostLoadMaintenance;

class StoreStartup {
public:
    // A controller whose passes have run; check its loadError().
    static std::unique_ptr<store::PersistenceController> open(store::PersistenceController::Options options,
                                                              PostLoadMaintenance& maintenance);
    // The passes alone, over a controller that has just opened; nothing for
    // an in-memory store or one that failed to load.
    static void runPasses(store::PersistenceController& controller, PostLoadMaintenance& maintenance);
};

} // namespace varek::model
