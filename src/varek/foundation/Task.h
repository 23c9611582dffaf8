#pragma once
// Tasks: coroutines spawned with a cancellation signal and a context that
// they inherit from the task that spawned them.
//
// Every task runs on a strand of its own over the executor it was given, so
// its cancellation signal is only ever touched on that strand. Cancellation is
// cooperative: it aborts whatever the task awaits at that moment (a timer, a
// socket read, a child it joins) and surfaces as one CancellationError.

// Qt defines `emit` as an empty macro, which would turn the cancellation
// signal's emit() below into a syntax error wherever a Qt header came first
// (several sources compile as one unit). AwaitOn.h guards its own the same way.
#pragma push_macro("emit")
#undef emit

#include "asio/AwaitOn.h"
#include "varek/foundation/Async.h"
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/TaskContext.h"
#include "varek/foundation/TaskExecutor.h"

#include "asio/AwaitOn.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace varek::foundation {

namespace detail {

// A move-only nullary callback; completion handlers of coroutines cannot be
// copied, so std::function will not hold them.
class UniqueCallback {
public:
    UniqueCallback() = default;
    template <typename F>
    explicit UniqueCallback(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}
    void operator()() { impl_->call(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call() = 0;
    };
    template <typename F>
    struct Impl final : Base {
        explicit Impl(F f) : f(std::move(f)) {}
        void call() override { f(); }
        F f;
    };
    std::unique_ptr<Base> impl_;
};

template <typename T>
class TaskState : public std::enable_shared_from_this<TaskState<T>> {
public:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    explicit TaskState(asio::strand<asio::any_io_executor> strand) : strand_(std::move(strand)) {}

    const asio::strand<asio::any_io_executor>& strand() const { return strand_; }
    asio::cancellation_slot slot() { return signal_.slot(); }

    void requestCancel(const std::shared_ptr<TaskState>& self) {
        if (cancelRequested_.exchange(true)) {
            return;
        }
        asio::dispatch(strand_, [self] {
            // A finished task has nothing to cancel, and its coroutine's
            // handler would pass the signal on in a later turn of the
            // strand (on an executor that never runs work inline), reading
            // memory that dies with the state once the last handle is gone.
            if (self->isDone()) return;
            self->signal_.emit(asio::cancellation_type::terminal);
            // The running coroutine takes the signal in a later turn of
            // this strand too: the task may finish before that turn, and the
            // state, which holds the slot's handler, must outlive it.
            asio::post(self->strand_, [self] {});
        });
    }
    bool cancelRequested() const { return cancelRequested_.load(); }

    void complete(std::exception_ptr error, Stored value) {
        std::vector<UniqueCallback> waiters;
        {
            std::lock_guard lock(mutex_);
            error_ = std::move(error);
            value_ = std::move(value);
            done_ = true;
            waiters.swap(waiters_);
        }
        doneCondition_.notify_all();
        for (auto& waiter : waiters) {
            waiter();
        }
    }

    // Runs `callback` once the task is done: at once if it already is.
    void whenDone(UniqueCallback callback) {
        {
            std::lock_guard lock(mutex_);
            if (!done_) {
                waiters_.push_back(std::move(callback));
                return;
            }
        }
        callback();
    }

    // Completes `handler` on its own executor once the task `raw` is done. A
    // cancellation of the waiter is passed on to the task.
    template <typename Handler>
    static void awaitEnd(TaskState* raw, Handler handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([weak = raw->weak_from_this()](asio::cancellation_type) {
                if (auto alive = weak.lock()) {
                    alive->requestCancel(alive);
                }
            });
        }
        auto executor = asio::get_associated_executor(handler);
        raw->whenDone(UniqueCallback([handler = std::move(handler), executor]() mutable {
            asio::post(executor, [handler = std::move(handler)]() mutable {
                auto slot = asio::get_associated_cancellation_slot(handler);
                if (slot.is_connected()) {
                    slot.clear();
                }
                std::move(handler)();
            });
        }));
    }

    bool isDone() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

    void waitBlocking() const {
        std::unique_lock lock(mutex_);
        doneCondition_.wait(lock, [this] { return done_; });
    }

    T result() const {
        std::lock_guard lock(mutex_);
        if (error_) {
            std::rethrow_exception(error_);
        }
        if constexpr (!std::is_void_v<T>) {
            return *value_;
        }
    }

private:
    asio::strand<asio::any_io_executor> strand_;
    asio::cancellation_signal signal_;
    std::atomic<bool> cancelRequested_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable doneCondition_;
    bool done_ = false;
    std::exception_ptr error_;
    std::optional<Stored> value_;
    std::vector<UniqueCallback> waiters_;
};

template <typename T>
asio::awaitable<T> runGuarded(asio::awaitable<T> work, std::shared_ptr<TaskState<T>> state) {
    try {
        co_return co_await std::move(work);
    } catch (...) {
        auto error = std::current_exception();
        if (state->cancelRequested() && isAbortError(error)) {
            throw CancellationError();
        }
        throw;
    }
}

} // namespace detail

// A handle to a spawned task. Copies refer to the same task; dropping every
// handle does not cancel it (a task runs to its end unless cancelled).
template <typename T>
class Task {
public:
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

    // Asks the task to stop. Safe from any thread; idempotent.
    void cancel() { state_->requestCancel(state_); }
    bool isDone() const { return state_->isDone(); }

    // The task's value or its failure. Only after isDone().
    T result() const { return state_->result(); }

    // Blocks the calling thread until the task ends. Never call it on a
    // thread that must run the task's executor.
    T waitBlocking() const {
        state_->waitBlocking();
        return state_->result();
    }

    // Waits for the task without blocking a thread. Cancelling the waiter
    // cancels the task it waits for, and the waiter then sees the task's end.
    asio::awaitable<T> join() const { return joinState(state_); }

private:
    // A static coroutine taking the state by value, so the awaitable stays
    // valid when the handle it came from is gone.
    static asio::awaitable<T> joinState(std::shared_ptr<detail::TaskState<T>> state) {
        // The initiation captures a plain pointer: this frame keeps the state
        // alive until the wait is over, and g++ 12 mis-counts owning copies
        // captured by an initiation that use_awaitable runs.
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [raw = state.get()](auto handler) { detail::TaskState<T>::awaitEnd(raw, std::move(handler)); },
            asio::use_awaitable);
        co_return state->result();
    }

    std::shared_ptr<detail::TaskState<T>> state_;
};

// Spawns `work` as a task on a new strand over `executor`. The task inherits
// `context` (by default the context of the task that spawns it).
template <typename T>
Task<T> spawnTask(asio::any_io_executor executor, asio::awaitable<T> work,
                  TaskContext::Ptr context = TaskContext::current()) {
    auto state = std::make_shared<detail::TaskState<T>>(asio::make_strand(std::move(executor)));
    auto slot = std::make_shared<TaskContextSlot>(std::move(context));
    asio::any_io_executor taskExecutor =
        BasicTaskExecutor<asio::strand<asio::any_io_executor>>(state->strand(), std::move(slot));
    auto onDone = [state](std::exception_ptr error, auto... value) {
        using Stored = typename detail::TaskState<T>::Stored;
        if constexpr (sizeof...(value) == 0) {
            state->complete(std::move(error), Stored{});
        } else {
            state->complete(std::move(error), Stored(std::move(value)...));
        }
    };
    asio::co_spawn(taskExecutor, detail::runGuarded(std::move(work), state),
                   asio::bind_cancellation_slot(state->slot(), std::move(onDone)));
    return Task<T>(state);
}

// Runs `work` on `executor` (a service's strand, say) as part of the calling
// task: the work shares the caller's context, the caller's cancellation
// reaches it, and the caller resumes on its own executor afterwards.
// `executor` must be serial (a strand, the main executor).
template <typename T>
asio::awaitable<T> runOn(asio::any_io_executor executor, asio::awaitable<T> work) {
    auto* current = TaskContextSlot::current();
    auto slot =
        current != nullptr ? current->shared_from_this() : std::make_shared<TaskContextSlot>(TaskContext::Ptr());
    asio::any_io_executor target = TaskExecutor(std::move(executor), std::move(slot));
    co_return co_await asio_support::awaitOn(std::move(target), std::move(work));
}

} // namespace varek::foundation

#pragma pop_macro("emit")
