#include "varek/foundation/ReentrantAsyncFIFOOperationGate.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace varek::foundation {

namespace detail {
const TaskContextKey<HeldGateIDs> heldGateIDs;
}

namespace {
std::atomic<std::uint64_t> nextGateId{1};
}

ReentrantAsyncFIFOOperationGate::ReentrantAsyncFIFOOperationGate() : id_(nextGateId.fetch_add(1)) {}

std::uint64_t ReentrantAsyncFIFOOperationGate::newWaiterId() {
    std::lock_guard lock(stateLock_);
    return ++nextWaiterId_;
}

template <typename Handler>
void ReentrantAsyncFIFOOperationGate::startWaiting(Handler handler, bool cancellable) {
    const auto waiterId = newWaiterId();
    if (cancellable) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([this, waiterId](asio::cancellation_type) { cancelWaiter(waiterId); });
        }
    }
    auto resumption = detail::makeResumption<std::exception_ptr>(std::move(handler));
    bool taken = false;
    {
        std::lock_guard lock(stateLock_);
        if (isHeld_) {
            waiters_.push_back(Waiter{waiterId, cancellable, std::move(resumption)});
        } else {
            isHeld_ = true;
            taken = true;
        }
    }
    if (taken) {
        resumption->resume(nullptr);
    }
}

bool ReentrantAsyncFIFOOperationGate::takeIfFree() {
    std::lock_guard lock(stateLock_);
    if (isHeld_) {
        return false;
    }
    // A free gate has no waiters, so taking it at once overtakes nobody.
    isHeld_ = true;
    return true;
}

asio::awaitable<void> ReentrantAsyncFIFOOperationGate::acquire() {
    // Checked inline rather than through throwIfCancelled(): the free path
    // is hot and should cost no coroutine frame beyond this one.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
        throw CancellationError();
    }
    if (takeIfFree()) {
        co_return;
    }
    // The initiation runs on this task's executor before the coroutine
    // suspends; the cancellation handler it installs runs there too.
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [this](auto handler) { startWaiting(std::move(handler), true); }, asio::use_awaitable);
    // Given the gate while a cancellation was on its way: pass it on at once
    // rather than return holding it.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        release();
        throw CancellationError();
    }
}

asio::awaitable<void> ReentrantAsyncFIFOOperationGate::acquireIgnoringCancellation() {
    if (takeIfFree()) {
        co_return;
    }
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [this](auto handler) { startWaiting(std::move(handler), false); }, asio::use_awaitable);
}

void ReentrantAsyncFIFOOperationGate::release() {
    std::unique_ptr<Resumption> next;
    {
        std::lock_guard lock(stateLock_);
        if (!isHeld_) {
            std::fputs("ReentrantAsyncFIFOOperationGate: release() of a free gate\n", stderr);
            std::abort();
        }
        if (waiters_.empty()) {
            isHeld_ = false;
        } else {
            // The gate passes straight to the oldest waiter; it stays held, so
            // nobody arriving now can slip in between.
            next = std::move(waiters_.front().resumption);
            waiters_.pop_front();
        }
    }
    if (next) {
        // Deferred rather than posted: when the releasing thread runs the
        // waiter's executor, the waiter continues on it right after the
        // releasing handler, with no other thread woken and no migration.
        next->resumeDeferred(nullptr);
    }
}

void ReentrantAsyncFIFOOperationGate::cancelWaiter(std::uint64_t waiterId) {
    std::unique_ptr<Resumption> cancelled;
    {
        std::lock_guard lock(stateLock_);
        const auto found =
            std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& waiter) { return waiter.id == waiterId; });
        if (found == waiters_.end() || !found->cancellable) {
            // Not queued (it took the gate, or was already handed it): acquire()
            // sees the cancellation when it resumes.
            return;
        }
        cancelled = std::move(found->resumption);
        waiters_.erase(found);
    }
    cancelled->resume(std::make_exception_ptr(CancellationError()));
}

bool ReentrantAsyncFIFOOperationGate::isHeldByCurrentTask() const {
    const auto* held = TaskContext::find(TaskContext::current(), detail::heldGateIDs);
    return held != nullptr && std::find(held->begin(), held->end(), id_) != held->end();
}

bool ReentrantAsyncFIFOOperationGate::isHeld() const {
    std::lock_guard lock(stateLock_);
    return isHeld_;
}

std::size_t ReentrantAsyncFIFOOperationGate::waiterCount() const {
    std::lock_guard lock(stateLock_);
    return waiters_.size();
}

} // namespace varek::foundation
