#pragma once

#include "ostrel/text/Unicode.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varek::foundation::hex {

inline constexpr std::string_view lowerDigits = "0123456789abcdef";
inline constexpr std::string_view upperDigits = "0123456789ABCDEF";

// The value of one hexadecimal digit of either case, or -1.
constexpr int digitValue(char c) { return ostrel::text::hexDigitValue(c); }

// Appends the two digits of `byte`.
inline void append(std::string& out, std::uint8_t byte, std::string_view digits = lowerDigits) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
}

inline std::string encode(std::span<const std::uint8_t> bytes, std::string_view digits = lowerDigits) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        append(out, byte, digits);
    }
    return out;
}

// The 8-4-4-4-12 text form of a UUID's sixteen bytes.
inline std::string uuidText(std::span<const std::uint8_t, 16> bytes, std::string_view digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        append(out, bytes[i], digits);
    }
    return out;
}

} // namespace varek::foundation::hex
