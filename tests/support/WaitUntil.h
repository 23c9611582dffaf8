#pragma once
// Waiting for a condition that another thread or process brings about: the
// one way a test waits, polling until the condition holds or the deadline
// passes, never for a fixed time.

#include <chrono>
#include <functional>
#include <thread>

namespace varek::testing {

// Whether `condition` held before `timeout` passed.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::steady_clock::duration timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::yield();
    }
    return true;
}

} // namespace varek::testing
