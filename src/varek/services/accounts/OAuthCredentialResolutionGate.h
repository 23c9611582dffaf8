#pragma once
// One OAuth2 credential resolution per account at a time: a request that
// finds a run under way for its account joins it and shares its result or
// error, so concurrent callers never refresh one token twice. A caller's
// cancellation neither cancels the run nor ends that caller's wait.

#include "varek/foundation/Async.h"
#include "varek/foundation/Task.h"
#include "varek/services/accounts/OAuth2Credentials.h"
#include "varek/store/Value.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace varek::services {

class OAuthCredentialResolutionGate {
public:
    using Operation = std::function<asio::awaitable<OAuth2Credentials>()>;

    // Runs start on the main executor unless another is given.
    explicit OAuthCredentialResolutionGate(std::function<asio::any_io_executor()> runExecutor = {});

    asio::awaitable<OAuth2Credentials> resolveCredentials(store::Uuid accountID, Operation operation);

    // How many callers wait on the account's run under way (0 without one).
    std::size_t callersWaiting(const store::Uuid& accountID);

private:
    struct Run {
        foundation::Task<OAuth2Credentials> task;
        std::size_t callers = 0;
        std::uint64_t serial = 0;
    };

    std::function<asio::any_io_executor()> runExecutor_;
    std::mutex lock_;
    std::unordered_map<store::Uuid, Run> inFlight_;
    std::uint64_t nextSerial_ = 0;
};

} // namespace varek::services
