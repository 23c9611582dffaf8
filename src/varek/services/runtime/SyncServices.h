#pragma once
// Builds the sync core and the areas over it as one set of services.
#include "varek/services/actions/QueuedMessageActions.h"
#include "varek/services/sync/SyncCoordinator.h"

#include <memory>

namespace varek::services {

// The coordinator with every area installed; the only way the application
// and its tests should make one. Each area takes what only it uses.
std::shared_ptr<SyncCoordinator> makeSyncServices(SyncCoordinator::Dependencies dependencies,
                                                  QueuedMessageActions::Dependencies actions = {});

} // namespace varek::services
