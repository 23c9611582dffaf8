#include "varek/services/runtime/SyncServices.h"

namespace varek::services {

std::shared_ptr<SyncCoordinator> makeSyncServices(SyncCoordinator::Dependencies dependencies) {
    auto coordinator = SyncCoordinator::create(std::move(dependencies));
    coordinator->installRoles({});
    return coordinator;
}

} // namespace varek::services
