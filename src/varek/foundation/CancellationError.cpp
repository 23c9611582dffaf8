#include "varek/foundation/CancellationError.h"

#include "varek/foundation/Clock.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <optional>

namespace varek::foundation {

bool isAbortError(const std::exception_ptr& error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

asio::awaitable<void> throwIfCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        throw CancellationError();
    }
}

namespace {

// A sleep on a manual clock: the timer waits for ever, and the clock's alarm
// cancels it after marking it woken, so a wake-up and a cancellation of the
// task stay apart.
struct ManualSleep {
    explicit ManualSleep(asio::any_io_executor executor) : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool woken = false;
};

} // namespace

asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration duration) {
    const auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<ManualSleep> manual;
    std::shared_ptr<ClockAlarm> alarm;
    std::optional<asio::steady_timer> steady;
    asio::steady_timer* timer = nullptr;
    if (Clock::isManual()) {
        manual = std::make_shared<ManualSleep>(executor);
        alarm = Clock::current().schedule(duration, [sleep = manual] {
            asio::post(sleep->timer.get_executor(), [sleep] {
                sleep->woken = true;
                sleep->timer.cancel();
            });
        });
        timer = &manual->timer;
    } else {
        timer = &steady.emplace(executor, duration);
    }
    try {
        co_await timer->async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
        if (alarm) {
            alarm->cancel();
        }
        if (manual && manual->woken) {
            co_return;
        }
        if (e.code() == asio::error::operation_aborted) {
            throw CancellationError();
        }
        throw;
    }
}

} // namespace varek::foundation
