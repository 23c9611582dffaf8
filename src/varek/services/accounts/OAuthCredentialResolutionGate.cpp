#include "varek/services/accounts/OAuthCredentialResolutionGate.h"

#include "varek/foundation/MainExecutor.h"

#include <optional>

namespace varek::services {

namespace {

// Waits for the run without passing the waiter's cancellation on to it.
asio::awaitable<OAuth2Credentials> awaitRun(foundation::Task<OAuth2Credentials> run) {
    const auto executor = co_await asio::this_coro::executor;
    co_return co_await asio::co_spawn(executor, run.join(),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

} // namespace

OAuthCredentialResolutionGate::OAuthCredentialResolutionGate(std::function<asio::any_io_executor()> runExecutor)
    : runExecutor_(runExecutor ? std::move(runExecutor) : [] { return foundation::MainExecutor::get(); }) {}

asio::awaitable<OAuth2Credentials> OAuthCredentialResolutionGate::resolveCredentials(store::Uuid accountID,
                                                                                     Operation operation) {
    std::optional<foundation::Task<OAuth2Credentials>> run;
    bool started = false;
    std::uint64_t serial = 0;
    {
        const std::lock_guard guard(lock_);
        const auto found = inFlight_.find(accountID);
        if (found != inFlight_.end()) {
            run = found->second.task;
            serial = found->second.serial;
            ++found->second.callers;
        } else {
            run = foundation::spawnTask(runExecutor_(), operation());
            serial = ++nextSerial_;
            inFlight_.emplace(accountID, Run{*run, 1, serial});
            started = true;
        }
    }
    std::exception_ptr failure;
    std::optional<OAuth2Credentials> credentials;
    try {
        credentials = co_await awaitRun(*run);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        const std::lock_guard guard(lock_);
        const auto found = inFlight_.find(accountID);
        if (found != inFlight_.end() && found->second.serial == serial) {
            if (started) {
                inFlight_.erase(found);
            } else {
                --found->second.callers;
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::move(*credentials);
}

std::size_t OAuthCredentialResolutionGate::callersWaiting(const store::Uuid& accountID) {
    const std::lock_guard guard(lock_);
    const auto found = inFlight_.find(accountID);
    return found == inFlight_.end() ? 0 : found->second.callers;
}

} // namespace varek::services
