// Construction, configuration, the labelled save and the tear-down of the
// coordinator.
#include "varek/services/sync/SyncCoordinator.h"

#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/Log.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/sync/SyncEngine.h"
#include "varek/services/sync/SyncIdleMonitor.h"
#include "varek/store/SecureAttachmentFileStore.h"

namespace varek::services {

std::shared_ptr<SyncCoordinator> SyncCoordinator::create(Dependencies dependencies) {
    return std::shared_ptr<SyncCoordinator>(new SyncCoordinator(Passkey{}, std::move(dependencies)),
                                            &SyncCoordinator::destroyOnMainThread);
}

SyncCoordinator::SyncCoordinator(Passkey, Dependencies dependencies)
    : accountManager_(std::move(dependencies.accountManager)),
      messageBodyLoader_(std::move(dependencies.messageBodyLoader)),
      draftAttachmentFileStore_(dependencies.draftAttachmentFileStore),
      messageMutationTransportFactory_(std::move(dependencies.messageMutationTransportFactory)),
      messageMutationSaver_(dependencies.messageMutationSaver ? std::move(dependencies.messageMutationSaver)
                                                              : store::ContextSaver(store::defaultContextSaver)),
      ruleActionSaver_(dependencies.ruleActionSaver ? std::move(dependencies.ruleActionSaver)
                                                    : store::ContextSaver(store::defaultContextSaver)),
      now_(dependencies.now ? std::move(dependencies.now) : Clock([] { return store::now(); })),
      localArchiveRootDirectory_(std::move(dependencies.localArchiveRootDirectory)),
      connectionPool_(std::move(dependencies.connectionPool)), idleMonitor_(std::move(dependencies.idleMonitor)),
      autocryptService_(std::move(dependencies.autocryptService)),
      messageIndexer_(std::move(dependencies.messageIndexer)),
      blockingPool_(dependencies.blockingPool ? dependencies.blockingPool : &foundation::BlockingPool::shared()),
      mainExecutor_(dependencies.mainExecutor ? *dependencies.mainExecutor : foundation::MainExecutor::get()), mainThread_(std::this_thread::get_id()),
      logger_(foundation::Log::category("sync")) {}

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

store::SecureAttachmentFileStore& SyncCoordinator::draftAttachmentFileStore() const {
    return draftAttachmentFileStore_ ? *draftAttachmentFileStore_ : store::SecureAttachmentFileStore::shared();
}

void SyncCoordinator::setOnMonitoringModeChanged(MonitoringModeCallback callback) {
    if (idleMonitor_) idleMonitor_->onMonitoringModeChange = callback;
    onMonitoringModeChanged_.set(std::move(callback));
}

model::AccountMonitoringMode SyncCoordinator::idleMonitorMode(const store::Uuid& accountID) const {
    return idleMonitor_ ? idleMonitor_->monitoringMode(accountID) : model::AccountMonitoringMode::inactive;
}

void SyncCoordinator::configure(std::shared_ptr<store::ObjectContext> context) {
    modelContext.set(context);
    // The engine calls back on the main thread; a coordinator gone by then
    // has nobody left to tell.
    std::weak_ptr<SyncCoordinator> weak = weak_from_this();
    auto didCommit = [weak](const std::vector<store::Uuid>& removed) {
        if (auto self = weak.lock()) self->didCommitRemovals(removed);
    };
    syncEngine.set(std::make_shared<SyncEngine>(std::move(context), connectionPool_, *blockingPool_, didCommit,
                                                didCommit));
}

void SyncCoordinator::didCommitRemovals(const std::vector<store::Uuid>& removedMessageIDs) {
    if (removedMessageIDs.empty()) return;
    foundation::spawnTask(mainExecutor_, removeStaleSpotlightItems(removedMessageIDs));
}

void SyncCoordinator::saveContextIfChanged(const std::string& label) {
    const auto context = modelContext.peek();
    if (!context || !context->hasChanges()) return;
    try {
        context->save();
    } catch (...) {
        const auto error = std::current_exception();
        logger_->error("Failed to save {}: {}", foundation::Log::personal(label),
                       foundation::Log::personal(foundation::describeError(error)));
        lastError.set(std::make_exception_ptr(SyncPersistenceFailure(label, error)));
        throw SyncPersistenceFailure(label, error);
    }
}

namespace {

// Holds only what it needs, so it runs to its end when the coordinator goes.
asio::awaitable<void> removeFromIndex(std::shared_ptr<SyncMessageIndexing> indexer,
                                      std::shared_ptr<spdlog::logger> logger, std::vector<store::Uuid> messageIDs) {
    if (!indexer) co_return;
    try {
        co_await indexer->removeMessages(std::move(messageIDs));
    } catch (...) {
        logger->error("Could not remove stale messages from the optional Spotlight index: {}",
                      foundation::Log::personal(foundation::describeError(std::current_exception())));
    }
}

} // namespace

asio::awaitable<void> SyncCoordinator::removeStaleSpotlightItems(std::vector<store::Uuid> messageIDs) const {
    return removeFromIndex(messageIndexer_, logger_, std::move(messageIDs));
}

} // namespace varek::services
