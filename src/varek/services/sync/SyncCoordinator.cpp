// Construction, configuration and the tear-down of the coordinator.
#include "varek/services/sync/SyncCoordinator.h"

#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/Log.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/sync/PendingMessageMutationQueue.h"
#include "varek/services/sync/SyncEngine.h"
#include "varek/services/sync/SyncIdleMonitor.h"

#include <stdexcept>

namespace varek::services {

namespace {

foundation::BlockingPool* requirePool(foundation::BlockingPool* pool) {
    if (pool == nullptr) throw std::invalid_argument("The sync coordinator needs a blocking pool");
    return pool;
}

} // namespace

std::shared_ptr<SyncCoordinator> SyncCoordinator::create(Dependencies dependencies) {
    return std::shared_ptr<SyncCoordinator>(new SyncCoordinator(Passkey{}, std::move(dependencies)),
                                            &SyncCoordinator::destroyOnMainThread);
}

SyncCoordinator::SyncCoordinator(Passkey, Dependencies dependencies)
    : accountManager_(std::move(dependencies.accountManager)),
      messageBodyLoader_(std::move(dependencies.messageBodyLoader)),
      now_(dependencies.now ? std::move(dependencies.now) : Clock([] { return store::now(); })),
      localArchiveRootDirectory_(std::move(dependencies.localArchiveRootDirectory)),
      connectionPool_(std::move(dependencies.connectionPool)), idleMonitor_(std::move(dependencies.idleMonitor)),
      autocryptService_(std::move(dependencies.autocryptService)),
      messageIndexer_(std::move(dependencies.messageIndexer)), blockingPool_(requirePool(dependencies.blockingPool)),
      mainExecutor_(dependencies.mainExecutor ? *dependencies.mainExecutor : foundation::MainExecutor::get()),
      events_(dependencies.events ? std::move(dependencies.events) : SyncEventChannel::create(mainExecutor_)),
      mainThread_(std::this_thread::get_id()), logger_(foundation::Log::category("sync")) {
    // The monitor's mode changes go out with the coordinator's own events.
    if (idleMonitor_) {
        idleMonitor_->onMonitoringModeChange = [events = std::weak_ptr<SyncEventChannel>(events_)](
                                                   store::Uuid accountID, model::AccountMonitoringMode mode) {
            if (auto channel = events.lock()) channel->send({SyncEvent::MonitoringModeChanged{accountID, mode}});
        };
    }
}

SyncCoordinator::~SyncCoordinator() { tearDown(); }

void SyncCoordinator::destroyOnMainThread(SyncCoordinator* coordinator) {
    if (coordinator->isOnMainThread()) {
        delete coordinator;
        return;
    }
    asio::post(coordinator->mainExecutor_, [coordinator] { delete coordinator; });
}

void SyncCoordinator::tearDown() {
    if (!isOnMainThread()) {
        logger_->critical("Unexpected executor: Services/SyncCoordinator was torn down off the main thread");
    }
    if (auto task = idleConfigurationTask.peek()) task->cancel();
    if (auto task = idleEventTask.peek()) task->cancel();
}

model::AccountMonitoringMode SyncCoordinator::idleMonitorMode(const store::Uuid& accountID) const {
    return idleMonitor_ ? idleMonitor_->monitoringMode(accountID) : model::AccountMonitoringMode::inactive;
}

void SyncCoordinator::configure(std::shared_ptr<store::ObjectContext> context) {
    modelContext.set(context);
    auto queue = std::make_shared<PendingMessageMutationQueue>(context, now_);
    messageMutationQueue.set(queue);
    try {
        store::saveTransactionally(*context, [&] { queue->migrateLegacyReadStates(); });
    } catch (...) {
        const auto error = std::current_exception();
        logger_->error("Failed to migrate legacy flag mutations: {}",
                       foundation::Log::personal(foundation::describeError(error)));
        lastError.set(error);
    }
    // The engine calls back on the main thread; a coordinator gone by then
    // has nobody left to tell.
    std::weak_ptr<SyncCoordinator> weak = weak_from_this();
    auto didCommit = [weak](const std::vector<store::Uuid>& removed) {
        if (auto self = weak.lock()) self->didCommitRemovals(removed);
    };
    syncEngine.set(
        std::make_shared<SyncEngine>(std::move(context), connectionPool_, *blockingPool_, didCommit, didCommit));
}

void SyncCoordinator::didCommitRemovals(const std::vector<store::Uuid>& removedMessageIDs) {
    if (removedMessageIDs.empty()) return;
    foundation::spawnTask(mainExecutor_, removeStaleSpotlightItems(removedMessageIDs));
}

} // namespace varek::services
