#pragma once
// Only declarations here: this header reaches files that include Qt, whose
// `emit` macro would break the asynchronous headers.

#include <functional>
#include <memory>

namespace varek::foundation {
template <typename T>
class Task;
}

namespace varek::store {
struct PersistentContainer;
class ObjectContext;
} // namespace varek::store

namespace varek::services {
class MailRuntimeController;
class MailServices;
class SyncCoordinator;
} // namespace varek::services

namespace varek::app {

// The mail machinery of a normal run: the sync coordinator over the store's
// main context, with its connection pool and IDLE monitor, and the runtime
// that drives it, all over the application's services (which must outlive
// the host). Built on the main thread (the installed main executor) once the
// store has loaded; the runtime is started at once and lives until shutDown.
class MailRuntimeHost {
public:
    MailRuntimeHost(services::MailServices& mail, const store::PersistentContainer& container);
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
    std::shared_ptr<store::ObjectContext> viewContext_;
    std::shared_ptr<services::SyncCoordinator> coordinator_;
    std::shared_ptr<services::MailRuntimeController> runtime_;
    std::unique_ptr<foundation::Task<void>> shutdownTask_;
};

} // namespace varek::app
