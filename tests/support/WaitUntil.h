#pragma once
// Waiting for a condition that another thread or process brings about: the
// one way a test waits, until the condition holds or the deadline passes,
// never for a fixed time.

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace varek::testing {

// Whether `condition` held before `timeout` passed. Between two looks the
// thread sleeps, a little longer each time up to a few milliseconds and
// never past the deadline, so a condition that asks a server or another
// process does not burn a core while it waits.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::steady_clock::duration timeout = std::chrono::seconds(30)) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::steady_clock::duration longestPause = std::chrono::milliseconds(5);
    const auto deadline = Clock::now() + timeout;
    std::chrono::steady_clock::duration pause = std::chrono::microseconds(50);
    while (!condition()) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::min(pause, deadline - now));
        pause = std::min(pause * 2, longestPause);
    }
    return true;
}

} // namespace varek::testing
