#pragma once
// Lets asynchronous tasks take turns at a resource that allows one operation
// at a time (an IMAP session, a keychain synchronisation, a preference
// write).
//
// Waiting costs no thread: a waiter is a suspended coroutine. Waiters are
// served strictly in arrival order; a cancelled waiter leaves the queue and
// throws CancellationError. An operation run through run() may run further
// operations of the same gate, in itself or in child tasks it spawns, without
// waiting for itself: the gates a task holds travel in its task context.
//
// Any task on any thread may use a gate. A free gate is taken without
// suspending. The lock guards only the decision and the list operation;
// waiters are resumed after it is released, on their own executors. The gate
// must outlive every task that waits on it.

#include "varek/foundation/Async.h"
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/Resumption.h"
#include "varek/foundation/TaskContext.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace varek::foundation {

class ReentrantAsyncFIFOOperationGate {
public:
    ReentrantAsyncFIFOOperationGate();
    ReentrantAsyncFIFOOperationGate(const ReentrantAsyncFIFOOperationGate&) = delete;
    ReentrantAsyncFIFOOperationGate& operator=(const ReentrantAsyncFIFOOperationGate&) = delete;

    // Returns holding the gate. Throws CancellationError when the task is
    // cancelled before or while it waits; it then does not hold the gate.
    asio::awaitable<void> acquire();

    // Returns holding the gate whatever happens to the task's cancellation;
    // for stop and disconnect paths. A task that is already cancelled must
    // turn `this_coro::throw_if_cancelled` off before it awaits anything,
    // this included.
    asio::awaitable<void> acquireIgnoringCancellation();

    // Called once by the holder for each successful acquire: hands the gate
    // to the oldest waiter or frees it. Releasing a free gate is a
    // programming error and stops the process.
    void release();

    // Runs `operation` under the gate and returns its result; the gate is
    // released however the operation ends. Re-entrant: inside an operation
    // of this gate (or a child task of one) it runs `operation` at once.
    template <typename T>
    asio::awaitable<T> run(asio::awaitable<T> operation);

    // run() over acquireIgnoringCancellation(). The operation runs with
    // `this_coro::throw_if_cancelled` off, so that a cancelled task's stop
    // path can still await.
    template <typename T>
    asio::awaitable<T> runIgnoringCancellation(asio::awaitable<T> operation);

    // Whether the current task holds this gate through run().
    bool isHeldByCurrentTask() const;

    // For tests and diagnostics.
    bool isHeld() const;
    std::size_t waiterCount() const;

private:
    // Resumed with null to hold the gate, or with CancellationError.
    using Resumption = detail::Resumption<std::exception_ptr>;

    struct Waiter {
        std::uint64_t id;
        bool cancellable;
        std::unique_ptr<Resumption> resumption;
    };

    template <typename Handler>
    void startWaiting(Handler handler, bool cancellable);
    bool takeIfFree();
    void cancelWaiter(std::uint64_t waiterId);
    std::uint64_t newWaiterId();

    template <typename T>
    static asio::awaitable<T> runHolding(ReentrantAsyncFIFOOperationGate* gate, asio::awaitable<T> operation);

    const std::uint64_t id_;
    mutable std::mutex stateLock_;
    bool isHeld_ = false;
    std::list<Waiter> waiters_;
    std::uint64_t nextWaiterId_ = 0;
};

// ---- implementation --------------------------------------------------------

namespace detail {
// The ids of the gates the current task holds through run(), oldest first.
using HeldGateIDs = std::vector<std::uint64_t>;
extern const TaskContextKey<HeldGateIDs> heldGateIDs;
} // namespace detail

template <typename T>
asio::awaitable<T> ReentrantAsyncFIFOOperationGate::run(asio::awaitable<T> operation) {
    if (isHeldByCurrentTask()) {
        co_await throwIfCancelled();
        co_return co_await std::move(operation);
    }
    co_await acquire();
    try {
        co_await throwIfCancelled();
    } catch (...) {
        release();
        throw;
    }
    co_return co_await runHolding(this, std::move(operation));
}

template <typename T>
asio::awaitable<T> ReentrantAsyncFIFOOperationGate::runIgnoringCancellation(asio::awaitable<T> operation) {
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    // The caller's setting comes back on every way out (no co_await may run
    // inside a catch block, hence the stored failure).
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            if (isHeldByCurrentTask()) {
                co_await std::move(operation);
            } else {
                co_await acquireIgnoringCancellation();
                co_await runHolding(this, std::move(operation));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        co_await asio::this_coro::throw_if_cancelled(throwing);
        if (failure) {
            std::rethrow_exception(failure);
        }
    } else {
        std::optional<T> result;
        try {
            if (isHeldByCurrentTask()) {
                result.emplace(co_await std::move(operation));
            } else {
                co_await acquireIgnoringCancellation();
                result.emplace(co_await runHolding(this, std::move(operation)));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        co_await asio::this_coro::throw_if_cancelled(throwing);
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return std::move(*result);
    }
}

template <typename T>
asio::awaitable<T> ReentrantAsyncFIFOOperationGate::runHolding(ReentrantAsyncFIFOOperationGate* gate,
                                                               asio::awaitable<T> operation) {
    struct Releaser {
        ReentrantAsyncFIFOOperationGate* gate;
        ~Releaser() { gate->release(); }
    } releaser{gate};
    // The held set lives in the task's context for the operation, so child
    // tasks it spawns inherit it.
    TaskContextOverride holding(detail::heldGateIDs, [&] {
        const auto* held = TaskContext::find(TaskContext::current(), detail::heldGateIDs);
        auto ids = held != nullptr ? *held : detail::HeldGateIDs{};
        ids.push_back(gate->id_);
        return ids;
    }());
    co_return co_await std::move(operation);
}

} // namespace varek::foundation
