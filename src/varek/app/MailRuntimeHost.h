#pragma once

#include "varek/foundation/Async.h"
#include "varek/foundation/Task.h"
#include "varek/store/persistence/PersistenceController.h"

#include <functional>
#include <memory>
#include <optional>

namespace varek::services {
class MailRuntimeController;
class SyncCoordinator;
} // namespace varek::services

namespace varek::app {

// The mail machinery of a normal run: the sync coordinator over the store's
// main context, with its connection pool and IDLE monitor, and the runtime
// that drives it. Built on the main thread once the store has loaded; the
// runtime is started at once and lives until shutDown.
class MailRuntimeHost {
public:
    MailRuntimeHost(const store::PersistentContainer& container, asio::any_io_executor mainExecutor);
    ~MailRuntimeHost();
    MailRuntimeHost(const MailRuntimeHost&) = delete;
    MailRuntimeHost& operator=(const MailRuntimeHost&) = delete;

    const std::shared_ptr<services::MailRuntimeController>& runtime() const { return runtime_; }

    // The application came to the front: a stale runtime syncs.
    void applicationBecameActive();

    // Ends the runtime on the main thread (the IDLE sessions sign off);
    // `finished` runs there once it has. The task is cancelled when the
    // host goes first, and `finished` then never runs.
    void shutDown(std::function<void()> finished);

private:
    asio::any_io_executor mainExecutor_;
    std::shared_ptr<services::SyncCoordinator> coordinator_;
    std::shared_ptr<services::MailRuntimeController> runtime_;
    std::optional<foundation::Task<void>> shutdownTask_;
};

} // namespace varek::app
