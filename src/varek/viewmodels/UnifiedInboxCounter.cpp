#include "varek/viewmodels/UnifiedInboxCounter.h"

#include "varek/foundation/Log.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"

namespace varek::viewmodels {

// The counting context belongs to the blocking side; one count runs at a
// time, so it is never used by two threads at once.
struct UnifiedInboxCounter::Worker {
    std::shared_ptr<store::PersistentStore> store;
    asio::any_io_executor executor;
    std::shared_ptr<store::ObjectContext> context;

    std::int64_t count() {
        if (!context)
            context = store->newContext(
                store::ContextOptions("unified-inbox-count", std::nullopt, store::MergePolicy::error, false));
        return UnifiedInboxCounter::count(*context);
    }
};

std::int64_t UnifiedInboxCounter::count(store::ObjectContext& context) {
    // One grouped count in SQL: a row per distinct unread count, so the
    // total costs a statement and a handful of rows, whatever the number of
    // accounts.
    std::int64_t total = 0;
    for (const auto& [value, rows] : context.countGrouped(request(), countedKeyPath))
        if (const auto* unread = std::get_if<std::int64_t>(&value); unread && *unread > 0) total += *unread * rows;
    return total;
}

store::FetchRequest UnifiedInboxCounter::request() {
    return store::FetchRequest("Mailbox", store::Predicate::equal("specialUseRaw", std::string("inbox")) &&
                                              store::Predicate::equal("account.isEnabled", true));
}

UnifiedInboxCounter::UnifiedInboxCounter(std::shared_ptr<store::PersistentStore> store,
                                         asio::any_io_executor blockingExecutor, asio::any_io_executor mainExecutor,
                                         std::function<void(std::int64_t)> onCount)
    : worker_(std::make_shared<Worker>(Worker{std::move(store), std::move(blockingExecutor), nullptr})),
      mainExecutor_(std::move(mainExecutor)), onCount_(std::move(onCount)) {}

UnifiedInboxCounter::~UnifiedInboxCounter() { *alive_ = false; }

void UnifiedInboxCounter::refresh() {
    if (running_) {
        again_ = true;
        return;
    }
    start();
}

void UnifiedInboxCounter::start() {
    running_ = true;
    again_ = false;
    asio::post(worker_->executor, [worker = worker_, main = mainExecutor_, alive = alive_, this] {
        std::optional<std::int64_t> total;
        try {
            total = worker->count();
        } catch (const std::exception& error) {
            foundation::Log::category("sidebar")->error("Could not count the unified inbox: {}", error.what());
        }
        asio::post(main, [alive, total, this] {
            if (!*alive) return;
            running_ = false;
            if (total) onCount_(*total);
            if (again_) start();
        });
    });
}

} // namespace varek::viewmodels
