#pragma once
// Runs one asynchronous operation against a time limit. Three events race
// for one outcome: the operation ending, a one-shot timer firing, and the
// caller's task being cancelled. The first one recorded decides; the losers
// are cancelled or ignored, and the caller never waits for a losing
// operation to end. An optional time-out action runs at most once when the
// timer or the caller's cancellation wins (to undo what the abandoned
// operation may have done).
//
// Timers run on the process's Clock: on the monotonic clock, one serial timer
// thread for every timer of the process.

#include "varek/foundation/Async.h"
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/Resumption.h"
#include "varek/foundation/Task.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace varek::foundation {

// The time limit passed first. Callers translate it into errors of their own.
class AsyncTimeoutError : public std::runtime_error {
public:
    AsyncTimeoutError() : std::runtime_error("timedOut") {}
};

using AsyncTimeoutAction = std::function<asio::awaitable<void>()>;

namespace detail {

// The timer handle of one race; cancelling is safe from any thread.
class AsyncTimeoutTimer {
public:
    virtual ~AsyncTimeoutTimer() = default;
    virtual void cancel() = 0;
};

// Schedules `handler` on the Clock after `delay`; no delay
// (std::nullopt) means the distant future, a timer that never fires.
std::shared_ptr<AsyncTimeoutTimer> scheduleAsyncTimeout(std::optional<std::chrono::nanoseconds> delay,
                                                        std::function<void()> handler);

// The non-generic part of a race: who decided, the waiting caller, and the
// claim on the time-out action.
class AsyncTimeoutRaceBase {
public:
    enum class Kind { pending, success, failure, timedOut, cancelled };

    // Records `kind` (and runs `store` under the lock to keep its payload)
    // unless an outcome is recorded already; resumes the waiter. Whether this
    // call decided the race.
    bool tryDecide(Kind kind, const std::function<void()>& store);
    // Resumes `waiter` at once when decided, else keeps it.
    void wait(std::unique_ptr<Resumption<>> waiter);
    Kind kind() const;

    // The timer's side and the caller's cancellation side.
    void timeoutFired();
    void cancel();

    // Set before the timer starts and the caller waits, then only read.
    std::optional<Task<void>> operationTask;
    std::shared_ptr<AsyncTimeoutTimer> timer;
    AsyncTimeoutAction action;
    asio::any_io_executor executor;
    TaskContext::Ptr context;

private:
    void startActionOnce();

    mutable std::mutex lock_;
    Kind kind_ = Kind::pending;
    std::unique_ptr<Resumption<>> waiter_;
    bool didClaimTimeoutAction_ = false;
};

template <typename T>
class AsyncTimeoutRace : public AsyncTimeoutRaceBase {
public:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Stored> value;
    std::exception_ptr error;
};

template <typename T>
asio::awaitable<void> runRacedOperation(std::shared_ptr<AsyncTimeoutRace<T>> race, asio::awaitable<T> operation) {
    using Kind = AsyncTimeoutRaceBase::Kind;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            race->tryDecide(Kind::success, [&] { race->value.emplace(); });
        } else {
            auto result = co_await std::move(operation);
            race->tryDecide(Kind::success, [&] { race->value.emplace(std::move(result)); });
        }
    } catch (...) {
        auto error = std::current_exception();
        race->tryDecide(Kind::failure, [&] { race->error = error; });
    }
}

// Nanoseconds rounded up (1 as → 1 ns); none when beyond the clock's range.
template <typename Rep, typename Period>
std::optional<std::chrono::nanoseconds> timeoutDelay(std::chrono::duration<Rep, Period> duration) {
    const long double nanoseconds = std::chrono::duration<long double, std::nano>(duration).count();
    if (!(nanoseconds > 0)) {
        return std::chrono::nanoseconds(0);
    }
    if (nanoseconds >= 9.0e18L) {
        return std::nullopt;
    }
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(nanoseconds)));
}

asio::awaitable<void> waitForOutcome(AsyncTimeoutRaceBase* race);

} // namespace detail

// Returns the operation's value or rethrows its error unchanged (a
// CancellationError the operation throws by itself included); throws
// AsyncTimeoutError when `duration` passes first (a zero or negative duration
// fires at once), or CancellationError when the caller is cancelled first.
// The operation runs as a child task that inherits the caller's context (so
// it keeps the gates the caller holds); a losing operation is cancelled and
// left to end alone.
template <typename T, typename Rep, typename Period>
asio::awaitable<T> withAsyncTimeout(std::chrono::duration<Rep, Period> duration, asio::awaitable<T> operation,
                                    AsyncTimeoutAction timeoutAction = {}) {
    using Kind = detail::AsyncTimeoutRaceBase::Kind;
    auto race = std::make_shared<detail::AsyncTimeoutRace<T>>();
    race->executor = co_await asio::this_coro::executor;
    race->context = TaskContext::current();
    race->action = std::move(timeoutAction);
    race->operationTask.emplace(
        spawnTask(race->executor, detail::runRacedOperation<T>(race, std::move(operation)), race->context));
    race->timer = detail::scheduleAsyncTimeout(detail::timeoutDelay(duration), [weak = std::weak_ptr(race)] {
        if (auto alive = weak.lock()) {
            alive->timeoutFired();
        }
    });
    co_await detail::waitForOutcome(race.get());
    race->operationTask->cancel();
    race->timer->cancel();
    switch (race->kind()) {
    case Kind::success:
        if constexpr (std::is_void_v<T>) {
            co_return;
        } else {
            co_return std::move(*race->value);
        }
    case Kind::failure: std::rethrow_exception(race->error);
    case Kind::timedOut: throw AsyncTimeoutError();
    case Kind::cancelled:
    case Kind::pending: break;
    }
    throw CancellationError();
}

} // namespace varek::foundation
