#pragma once
// Waiting for a condition that another thread or process brings about: the
// one way a test waits, until the condition holds or the deadline passes,
// never for a fixed time and never by spinning.
//
// A wait sleeps on a WaitSignal's condition variable. The test kit's
// in-process sources of change notify the process's signal (notifyWaiters):
// the sync event reader after each event it takes, the manual clock when
// its alarms change. A task's end wakes the wait for that task
// (support/WaitForTask.h).
//
// waitUntilSignalled() sleeps until such a signal or the deadline: use it
// only when every change its condition reads is signalled. waitUntil() is
// for everything else, above all state outside this process (Dovecot's
// sessions, files a child writes), where looking again cannot be avoided: it
// looks at once, then again after 1 ms doubling to 20 ms, and any signal in
// between still wakes it at once.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace varek::testing {

class WaitSignal {
public:
    using Duration = std::chrono::steady_clock::duration;

    // Wakes every wait on this signal.
    void notify() {
        {
            const std::lock_guard guard(lock_);
            ++generation_;
        }
        changed_.notify_all();
    }

    // Whether `condition` held before `timeout` passed. Between looks it
    // sleeps until notified; with `poll`, also no longer than the growing
    // pause described above.
    bool waitUntil(const std::function<bool()>& condition, Duration timeout, bool poll) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        Duration pause = std::chrono::milliseconds(1);
        for (;;) {
            // Read before the look, so a change signalled while the
            // condition runs is not slept through.
            const auto seen = generation();
            if (condition()) return true;
            std::unique_lock guard(lock_);
            const auto until = poll ? std::min(deadline, std::chrono::steady_clock::now() + pause) : deadline;
            changed_.wait_until(guard, until, [&] { return generation_ != seen; });
            if (std::chrono::steady_clock::now() >= deadline) {
                guard.unlock();
                return condition();
            }
            pause = std::min<Duration>(pause * 2, std::chrono::milliseconds(20));
        }
    }

    // The one the test kit's in-process sources notify.
    static WaitSignal& process() {
        static WaitSignal signal;
        return signal;
    }

private:
    std::uint64_t generation() {
        const std::lock_guard guard(lock_);
        return generation_;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t generation_ = 0;
};

// Called by an in-process source after its change is visible.
inline void notifyWaiters() { WaitSignal::process().notify(); }

// Whether `condition` held before `timeout` passed; looks again on a signal
// and after short growing pauses.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::steady_clock::duration timeout = std::chrono::seconds(30)) {
    return WaitSignal::process().waitUntil(condition, timeout, true);
}

// Whether `condition` held before `timeout` passed; looks again only when a
// source signals.
inline bool waitUntilSignalled(const std::function<bool()>& condition,
                               std::chrono::steady_clock::duration timeout = std::chrono::seconds(30)) {
    return WaitSignal::process().waitUntil(condition, timeout, false);
}

} // namespace varek::testing
