#pragma once

#include "varek/store/persistence/PostLoadHooks.h"

namespace varek::model {

// Fills every post-load hook the model knows: the payload protection hooks,
// identity normalisation, the built-in smart folders, the orphaned archive
// quarantine, the staged-record clean-up and the conversation identity
// backfill. The background ones start on PostLoadMaintenance and return at
// once. The application calls it on the hooks it hands to the persistence
// controller.
void installPostLoadHooks(store::PostLoadHooks& hooks);

} // namespace varek::model
