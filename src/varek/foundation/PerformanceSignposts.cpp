#include "varek/foundation/PerformanceSignposts.h"

#include "varek/foundation/Log.h"

#include <array>
#include <atomic>

namespace varek::foundation {

namespace {

constexpr std::array<std::string_view, 11> names{
    "MessageListPage",
    "SearchPage",
    "SearchLocalFetch",
    "SearchRemoteWave",
    "SyncApply",
    "ConversationHydration",
    "ConversationIdentityBackfill",
    "SecureAttachmentWrite",
    "SecureAttachmentRead",
    "StaleAttachmentQuarantine",
    "StaleAttachmentCleanup",
};

spdlog::logger& tracer() {
    static const auto logger = Log::category(PerformanceSignposts::category);
    return *logger;
}

std::atomic<std::uint64_t> nextIdentifier{1};

} // namespace

std::string_view PerformanceSignposts::name(PerformanceInterval interval) {
    return names.at(static_cast<std::size_t>(interval));
}

SignpostIntervalState PerformanceSignposts::beginInterval(PerformanceInterval interval) {
    SignpostIntervalState state{nextIdentifier.fetch_add(1), std::chrono::steady_clock::now(), true};
    auto& log = tracer();
    if (log.should_log(spdlog::level::debug)) {
        log.debug("begin {} id={}", name(interval), state.id);
    }
    return state;
}

void PerformanceSignposts::endInterval(PerformanceInterval interval, SignpostIntervalState& state) {
    auto& log = tracer();
    if (!log.should_log(spdlog::level::debug)) {
        return;
    }
    const bool wasOpen = state.isOpen;
    state.isOpen = false;
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - state.began);
    log.debug("end {} id={} {:.3f} ms{}", name(interval), state.id, elapsed.count(),
              wasOpen ? "" : " [Error] Interval already ended");
}

} // namespace varek::foundation
