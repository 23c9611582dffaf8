#pragma once
// Builds the sync core and the areas over it as one set of services.
#include "varek/services/actions/QueuedMessageActions.h"
#include "varek/services/drafts/ServerDrafts.h"
#include "varek/services/rules/RuleEvaluation.h"
#include "varek/services/sync/SyncCoordinator.h"

#include <memory>

namespace varek::services {

// What only the areas over the core are built with.
struct SyncRoleDependencies {
    QueuedMessageActions::Dependencies actions;
    RuleEvaluation::Dependencies rules;
    ServerDrafts::Dependencies drafts;
};

// The coordinator with every area installed; the only way the application
// and its tests should make one. Each area takes what only it uses.
std::shared_ptr<SyncCoordinator> makeSyncServices(SyncCoordinator::Dependencies dependencies,
                                                  SyncRoleDependencies roleDependencies = {});
std::shared_ptr<SyncCoordinator> makeSyncServices(SyncCoordinator::Dependencies dependencies,
                                                  QueuedMessageActions::Dependencies actions);

} // namespace varek::services
