#pragma once
// Builds the sync core and the areas over it as one set of services.
#include "varek/services/sync/SyncCoordinator.h"

#include <memory>

namespace varek::services {

// The coordinator with every area installed; the only way the application
// and its tests should make one.
std::shared_ptr<SyncCoordinator> makeSyncServices(SyncCoordinator::Dependencies dependencies);

} // namespace varek::services
