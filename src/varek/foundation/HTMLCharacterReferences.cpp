#include "varek/foundation/HTMLCharacterReferences.h"

#include "varek/foundation/Hex.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace varek::foundation {

namespace {

// The longest legacy name ("middot", "curren", ...) that is read without ";".
constexpr std::size_t longestLegacyName = 6;

bool isASCIIAlphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void appendScalar(std::string& out, std::uint32_t scalar) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(scalar));
    out.append(buffer, static_cast<std::size_t>(length));
}

// Browsers read the C1 range of a numeric reference as Windows-1252; the five
// holes of that code page stay as they are.
std::uint32_t numericReferenceScalar(std::uint32_t value) {
    static constexpr std::array<std::uint16_t, 32> windows1252{
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0xFFFD;
    }
    if (value >= 0x80 && value <= 0x9F) {
        return windows1252[value - 0x80];
    }
    return value;
}

// Reads "#..." after an "&" at `start`; the end of what was read, or none
// when no digit follows.
std::optional<std::size_t> readNumericReference(std::string_view text, std::size_t start, std::string& out) {
    std::size_t position = start + 1;
    const bool hex = position < text.size() && (text[position] == 'x' || text[position] == 'X');
    if (hex) {
        ++position;
    }
    const std::uint32_t base = hex ? 16 : 10;
    std::uint32_t value = 0;
    const std::size_t digits = position;
    for (; position < text.size(); ++position) {
        const int digit = hex ? hex::digitValue(text[position])
                              : (text[position] >= '0' && text[position] <= '9' ? text[position] - '0' : -1);
        if (digit < 0) {
            break;
        }
        // Saturates above the last scalar value, so long runs cannot wrap.
        value = std::min<std::uint32_t>(value * base + static_cast<std::uint32_t>(digit), 0x110000);
    }
    if (position == digits) {
        return std::nullopt;
    }
    if (position < text.size() && text[position] == ';') {
        ++position;
    }
    appendScalar(out, numericReferenceScalar(value));
    return position;
}

// Reads a name after an "&" at `start`; the end of what was read, or none
// when no reference begins there.
std::optional<std::size_t> readNamedReference(std::string_view text, std::size_t start, bool inAttributeValue,
                                              std::string& out) {
    std::size_t end = start;
    while (end < text.size() && isASCIIAlphanumeric(text[end])) {
        ++end;
    }
    if (end == start) {
        return std::nullopt;
    }
    if (end < text.size() && text[end] == ';') {
        if (const auto found = detail::namedCharacterReference(text.substr(start, end + 1 - start))) {
            out += *found;
            return end + 1;
        }
    }
    // The longest legacy name that begins the run ("&notit;" is "¬it;").
    for (std::size_t length = std::min(end - start, longestLegacyName); length >= 2; --length) {
        const auto found = detail::namedCharacterReference(text.substr(start, length));
        if (!found) {
            continue;
        }
        const std::size_t after = start + length;
        if (inAttributeValue && after < text.size() && (isASCIIAlphanumeric(text[after]) || text[after] == '=')) {
            return std::nullopt;
        }
        out += *found;
        return after;
    }
    return std::nullopt;
}

} // namespace

std::string decodeHTMLCharacterReferences(std::string_view text, bool inAttributeValue) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const auto ampersand = text.find('&', position);
        if (ampersand == std::string_view::npos) {
            break;
        }
        out.append(text, position, ampersand - position);
        const std::size_t start = ampersand + 1;
        const auto end = start < text.size() && text[start] == '#'
                             ? readNumericReference(text, start, out)
                             : readNamedReference(text, start, inAttributeValue, out);
        if (end) {
            position = *end;
        } else {
            out += '&';
            position = start;
        }
    }
    out.append(text, position);
    return out;
}

} // namespace varek::foundation
