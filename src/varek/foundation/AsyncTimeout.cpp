#include "varek/foundation/AsyncTimeout.h"

#include <boost/asio/executor_work_guard.hpp>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace varek::foundation::detail {

namespace {

// The one serial queue of every time-out timer: a thread of its own, so that
// a busy network or main executor never delays a time-out.
class AsyncTimeoutQueue {
public:
    AsyncTimeoutQueue() : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
    ~AsyncTimeoutQueue() {
        work_.reset();
        context_.stop();
        thread_.join();
    }

    static AsyncTimeoutQueue& shared() {
        static AsyncTimeoutQueue queue;
        return queue;
    }

    asio::io_context& context() { return context_; }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

class SteadyTimeoutTimer final : public AsyncTimeoutTimer, public std::enable_shared_from_this<SteadyTimeoutTimer> {
public:
    explicit SteadyTimeoutTimer(asio::io_context& context) : timer_(context) {}

    void start(std::optional<std::chrono::nanoseconds> delay, std::function<void()> handler) {
        if (!delay) {
            return; // the distant future: never fires
        }
        asio::post(timer_.get_executor(), [self = shared_from_this(), delay, handler = std::move(handler)]() mutable {
            if (self->cancelled_) {
                return;
            }
            self->timer_.expires_after(*delay);
            self->timer_.async_wait([handler = std::move(handler)](const boost::system::error_code& error) {
                if (!error) {
                    handler();
                }
            });
        });
    }

    void cancel() override {
        // The timer belongs to the queue's thread; it is touched only there.
        asio::post(timer_.get_executor(), [self = shared_from_this()] {
            self->cancelled_ = true;
            self->timer_.cancel();
        });
    }

private:
    asio::steady_timer timer_;
    bool cancelled_ = false;
};

} // namespace

std::shared_ptr<AsyncTimeoutTimer> scheduleAsyncTimeout(std::optional<std::chrono::nanoseconds> delay,
                                                        std::function<void()> handler) {
    auto timer = std::make_shared<SteadyTimeoutTimer>(AsyncTimeoutQueue::shared().context());
    timer->start(delay, std::move(handler));
    return timer;
}

bool AsyncTimeoutRaceBase::tryDecide(Kind kind, const std::function<void()>& store) {
    std::unique_ptr<Resumption<>> waiter;
    {
        std::lock_guard lock(lock_);
        if (kind_ != Kind::pending) {
            return false;
        }
        store();
        kind_ = kind;
        waiter = std::move(waiter_);
    }
    if (waiter) {
        waiter->resume();
    }
    return true;
}

void AsyncTimeoutRaceBase::wait(std::unique_ptr<Resumption<>> waiter) {
    {
        std::lock_guard lock(lock_);
        if (waiter_) {
            std::fputs("AsyncTimeoutRace: a second waiter\n", stderr);
            std::abort();
        }
        if (kind_ == Kind::pending) {
            waiter_ = std::move(waiter);
            return;
        }
    }
    waiter->resume();
}

AsyncTimeoutRaceBase::Kind AsyncTimeoutRaceBase::kind() const {
    std::lock_guard lock(lock_);
    return kind_;
}

void AsyncTimeoutRaceBase::timeoutFired() {
    if (!tryDecide(Kind::timedOut, [] {})) {
        return;
    }
    operationTask->cancel();
    startActionOnce();
}

void AsyncTimeoutRaceBase::cancel() {
    const bool won = tryDecide(Kind::cancelled, [] {});
    operationTask->cancel();
    timer->cancel();
    if (won) {
        startActionOnce();
    }
}

void AsyncTimeoutRaceBase::startActionOnce() {
    if (!action) {
        return;
    }
    {
        std::lock_guard lock(lock_);
        if (didClaimTimeoutAction_) {
            return;
        }
        didClaimTimeoutAction_ = true;
    }
    // Nobody waits for the action; its failure is its own business.
    spawnTask(executor, action(), context);
}

asio::awaitable<void> waitForOutcome(AsyncTimeoutRaceBase* race) {
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        race->cancel();
    }
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [race](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                slot.assign([race](asio::cancellation_type) { race->cancel(); });
            }
            race->wait(makeResumption<>(std::move(handler)));
        },
        asio::use_awaitable);
}

} // namespace varek::foundation::detail
