#pragma once
// The time that time-outs and sleeps wait on. The process runs on the
// monotonic clock; a test installs a manual clock (tests/support) and moves
// the time itself, so that no test waits for real time to pass and none
// depends on how fast the machine is.

#include <chrono>
#include <functional>
#include <memory>

namespace varek::foundation {

// One scheduled wake-up; cancelling is safe from any thread, and after it
// returns the wake-up does not start (one already running may finish).
class ClockAlarm {
public:
    virtual ~ClockAlarm() = default;
    virtual void cancel() = 0;
};

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    // Calls `wake` once `delay` has passed on this clock (a zero or negative
    // delay: as soon as the clock runs it). The monotonic clock calls it on
    // its one timer thread, so a busy network or main executor never delays
    // it; a manual clock calls it on the thread that moves the time.
    virtual std::shared_ptr<ClockAlarm> schedule(Duration delay, std::function<void()> wake) = 0;

    // The installed clock, else the monotonic one.
    static Clock& current();
    // Whether a clock other than the monotonic one is installed.
    static bool isManual();
    // Installs `clock` for the whole process (tests only); nullptr restores
    // the monotonic clock. The clock must outlive its installation.
    static void install(Clock* clock);
};

} // namespace varek::foundation
