#include "varek/services/runtime/SyncServices.h"

#include "varek/services/mailboxes/MailboxLifecycle.h"
#include "varek/services/resultpages/ServerResultPages.h"

namespace varek::services {

std::shared_ptr<SyncCoordinator> makeSyncServices(SyncCoordinator::Dependencies dependencies,
                                                  SyncRoleDependencies roleDependencies) {
    auto coordinator = SyncCoordinator::create(std::move(dependencies));
    // Each area works over the core that owns it, so a reference is all it holds.
    auto queuedActions = std::make_shared<QueuedMessageActions>(*coordinator, std::move(roleDependencies.actions));
    auto rules = std::make_shared<RuleEvaluation>(*coordinator, std::move(roleDependencies.rules));
    SyncCoordinator::Roles roles;
    roles.actions = queuedActions;
    roles.actionProcessing = queuedActions;
    roles.mailboxes = std::make_shared<MailboxLifecycle>(*coordinator);
    roles.rules = rules;
    roles.ruleTriggers = rules;
    roles.drafts = std::make_shared<ServerDrafts>(*coordinator, std::move(roleDependencies.drafts));
    roles.resultPages = std::make_shared<ServerResultPages>(*coordinator);
    coordinator->installRoles(std::move(roles));
    return coordinator;
}

std::shared_ptr<SyncCoordinator> makeSyncServices(SyncCoordinator::Dependencies dependencies,
                                                  QueuedMessageActions::Dependencies actions) {
    SyncRoleDependencies roleDependencies;
    roleDependencies.actions = std::move(actions);
    return makeSyncServices(std::move(dependencies), std::move(roleDependencies));
}

} // namespace varek::services
