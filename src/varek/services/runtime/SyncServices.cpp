#include "varek/services/runtime/SyncServices.h"

namespace varek::services {

std::shared_ptr<SyncCoordinator> makeSyncServices(SyncCoordinator::Dependencies dependencies,
                                                  QueuedMessageActions::Dependencies actions) {
    auto coordinator = SyncCoordinator::create(std::move(dependencies));
    auto queuedActions = std::make_shared<QueuedMessageActions>(*coordinator, std::move(actions));
    SyncCoordinator::Roles roles;
    roles.actions = queuedActions;
    roles.actionProcessing = queuedActions;
    coordinator->installRoles(std::move(roles));
    return coordinator;
}

} // namespace varek::services
