#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varek::services {

// What the server advertised on one connection. Names compare whole, so
// LITERAL- is not LITERAL+ and AUTH=PLAIN counts as AUTH.
struct IMAPCapabilities {
    bool supportsIdle = false;
    bool supportsMove = false;
    bool supportsUIDPlus = false;
    bool supportsCompress = false;
    bool supportsLiteralPlus = false;
    bool supportsUtf8 = false;
    std::optional<std::int64_t> appendLimitBytes;
    // Each capability's name (text before "="), upper-cased, in server order.
    std::vector<std::string> raw;

    static IMAPCapabilities fromAdvertised(const std::vector<std::string>& advertised);
    bool operator==(const IMAPCapabilities&) const = default;
};

} // namespace varek::services
