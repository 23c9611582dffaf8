#include "varek/foundation/RetryPolicy.h"

#include <algorithm>
#include <random>

namespace varek::foundation {

namespace {

class RetryPolicyCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "RetryPolicy"; }
    std::string message(int code) const override {
        return code == 1 ? "Retry attempts exhausted" : "RetryPolicy error " + std::to_string(code);
    }
};

} // namespace

const std::error_category& retryPolicyCategory() noexcept {
    static const RetryPolicyCategory category;
    return category;
}

double RetryPolicy::pauseSeconds(double baseDelay, double unit) const {
    return std::min(baseDelay * (1.0 + jitter * unit), maxDelay);
}

double RetryPolicy::randomUnit() {
    constexpr std::uint64_t steps = std::uint64_t{1} << 53;
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::uint64_t> draw(0, steps);
    return static_cast<double>(draw(generator)) / static_cast<double>(steps);
}

} // namespace varek::foundation
