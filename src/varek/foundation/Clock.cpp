#include "varek/foundation/Clock.h"

#include "varek/foundation/NetworkRuntime.h"

#include <atomic>

namespace varek::foundation {

namespace {

class SteadyAlarm final : public ClockAlarm, public std::enable_shared_from_this<SteadyAlarm> {
public:
    explicit SteadyAlarm(asio::io_context& context) : timer_(context) {}

    void start(Clock::Duration delay, std::function<void()> wake) {
        asio::post(timer_.get_executor(), [self = shared_from_this(), delay, wake = std::move(wake)]() mutable {
            if (self->cancelled_) {
                return;
            }
            self->timer_.expires_after(delay);
            self->timer_.async_wait([wake = std::move(wake)](const boost::system::error_code& error) {
                if (!error) {
                    wake();
                }
            });
        });
    }

    void cancel() override {
        // The timer belongs to the timer thread; it is touched only there.
        asio::post(timer_.get_executor(), [self = shared_from_this()] {
            self->cancelled_ = true;
            self->timer_.cancel();
        });
    }

private:
    asio::steady_timer timer_;
    bool cancelled_ = false;
};

// Every timer of the process on one serial queue: a runtime of one thread.
class SteadyClock final : public Clock {
public:
    std::shared_ptr<ClockAlarm> schedule(Duration delay, std::function<void()> wake) override {
        auto alarm = std::make_shared<SteadyAlarm>(runtime_.context());
        alarm->start(delay, std::move(wake));
        return alarm;
    }

private:
    NetworkRuntime runtime_{1};
};

std::atomic<Clock*> installed{nullptr};

} // namespace

Clock& Clock::current() {
    if (auto* clock = installed.load()) {
        return *clock;
    }
    static SteadyClock steady;
    return steady;
}

bool Clock::isManual() { return installed.load() != nullptr; }

void Clock::install(Clock* clock) { installed.store(clock); }

} // namespace varek::foundation
