#include "varek/foundation/AsyncTimeout.h"

#include "varek/foundation/Clock.h"

#include <cstdio>
#include <cstdlib>

namespace varek::foundation::detail {

namespace {

class ClockTimeoutTimer final : public AsyncTimeoutTimer {
public:
    explicit ClockTimeoutTimer(std::shared_ptr<ClockAlarm> alarm) : alarm_(std::move(alarm)) {}
    void cancel() override {
        if (alarm_) {
            alarm_->cancel();
        }
    }

private:
    std::shared_ptr<ClockAlarm> alarm_;
};

} // namespace

std::shared_ptr<AsyncTimeoutTimer> scheduleAsyncTimeout(std::optional<std::chrono::nanoseconds> delay,
                                                        std::function<void()> handler) {
    if (!delay) {
        return std::make_shared<ClockTimeoutTimer>(nullptr); // the distant future: never fires
    }
    return std::make_shared<ClockTimeoutTimer>(
        Clock::current().schedule(std::chrono::duration_cast<Clock::Duration>(*delay), std::move(handler)));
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
