#pragma once
// Builds the sync core and the areas over it as one set of services.
#include "varek/services/drafts/ServerDrafts.h"
#include "varek/services/rules/RuleEvaluation.h"
#include "varek/services/sync/SyncCoordinator.h"

#include <memory>

namespace varek::services {

// What only the areas over the core are built with.
struct SyncRoleDependencies {
    RuleEvaluation::Dependencies rules;
    ServerDrafts::Dependencies drafts;
};

// The coordinator with every area installed; the only way the application
// and its tests should make one.
std::shared_ptr<SyncCoordinator> makeSyncServices(SyncCoordinator::Dependencies dependencies,
                                                  SyncRoleDependencies roleDependencies = {});

} // namespace varek::services
