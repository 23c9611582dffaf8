#pragma once
// Repeats an asynchronous operation that may fail for passing reasons, with a
// growing, randomised pause between attempts and a bound on the attempts.
// Gives up at once on cancellation.

#include "varek/foundation/Async.h"
#include "varek/foundation/CancellationError.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <type_traits>

namespace varek::foundation {

// Errors of the "RetryPolicy" domain; code 1: no attempt allowed.
const std::error_category& retryPolicyCategory() noexcept;

struct RetryPolicy {
    int maxAttempts = 3;
    double initialDelay = 0.5; // seconds
    double maxDelay = 4.0;     // seconds
    double multiplier = 2.0;
    double jitter = 0.2; // fraction of the base delay

    // The SMTP service's policy.
    static RetryPolicy smtp() { return RetryPolicy{}; }

    // The pause after a failed attempt, in seconds: `baseDelay` stretched by
    // up to `jitter` of itself (`unit` in [0, 1]) and capped at `maxDelay`.
    double pauseSeconds(double baseDelay, double unit) const;
    // A uniform number in [0, 1] from 2^53 + 1 equally likely steps.
    static double randomUnit();

    // Runs `makeAttempt()` (a callable returning asio::awaitable<T>) until
    // an attempt succeeds. Throws std::system_error (retryPolicyCategory(),
    // 1) when maxAttempts < 1, the last attempt's error unchanged when every
    // attempt failed, or CancellationError when the task was cancelled.
    template <typename MakeAttempt>
    auto execute(MakeAttempt makeAttempt) const -> std::invoke_result_t<MakeAttempt&> {
        // The coroutine keeps its own copy of the policy, so a temporary
        // policy may start it.
        return run(*this, std::move(makeAttempt));
    }

private:
    template <typename MakeAttempt>
    static auto run(RetryPolicy policy, MakeAttempt makeAttempt) -> std::invoke_result_t<MakeAttempt&>;
};

namespace detail {
template <typename T>
struct AwaitableValue;
template <typename T>
struct AwaitableValue<asio::awaitable<T>> {
    using type = T;
};
} // namespace detail

template <typename MakeAttempt>
auto RetryPolicy::run(RetryPolicy policy, MakeAttempt makeAttempt) -> std::invoke_result_t<MakeAttempt&> {
    using T = typename detail::AwaitableValue<std::invoke_result_t<MakeAttempt&>>::type;
    if (policy.maxAttempts < 1) {
        throw std::system_error(1, retryPolicyCategory());
    }
    double baseDelay = policy.initialDelay;
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await makeAttempt();
                co_return;
            } else {
                co_return co_await makeAttempt();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (isAbortError(failure)) {
            throw CancellationError();
        }
        if (attempt + 1 >= policy.maxAttempts) {
            std::rethrow_exception(failure);
        }
        const double pause = policy.pauseSeconds(baseDelay, randomUnit());
        co_await sleepFor(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(pause)));
        baseDelay = std::min(baseDelay * policy.multiplier, policy.maxDelay);
    }
}

} // namespace varek::foundation
