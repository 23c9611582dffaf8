#pragma once
// Named intervals of long operations, timed through one tracer in the
// logging category "Performance" at debug level. Free when that level is off:
// nothing is formatted or written.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace varek::foundation {

enum class PerformanceInterval {
    messageListPage,
    searchPage,
    searchLocalFetch,
    searchRemoteWave,
    syncApply,
    conversationHydration,
    conversationIdentityBackfill,
    secureAttachmentWrite,
    secureAttachmentRead,
    staleAttachmentQuarantine,
    staleAttachmentCleanup,
};

// The state of one interval; it belongs to the caller that began it.
struct SignpostIntervalState {
    std::uint64_t id = 0;
    std::chrono::steady_clock::time_point began;
    bool isOpen = false;
};

class PerformanceSignposts {
public:
    static constexpr std::string_view category = "Performance";

    static std::string_view name(PerformanceInterval interval);

    // Returns an open state also when tracing is off.
    static SignpostIntervalState beginInterval(PerformanceInterval interval);
    // Ends the interval with its duration. Ending it again logs a second end
    // with "[Error] Interval already ended". Off: nothing happens, and the
    // state stays as it was.
    static void endInterval(PerformanceInterval interval, SignpostIntervalState& state);
};

// Begins an interval now and ends it when the scope ends.
class SignpostScope {
public:
    explicit SignpostScope(PerformanceInterval interval)
        : interval_(interval), state_(PerformanceSignposts::beginInterval(interval)) {}
    ~SignpostScope() { PerformanceSignposts::endInterval(interval_, state_); }
    SignpostScope(const SignpostScope&) = delete;
    SignpostScope& operator=(const SignpostScope&) = delete;

private:
    PerformanceInterval interval_;
    SignpostIntervalState state_;
};

} // namespace varek::foundation
