#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace varek::foundation {

// Equal byte strings, compared in a time that depends only on their lengths,
// never on where they first differ (for key fingerprints and other secrets).
bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace varek::foundation
