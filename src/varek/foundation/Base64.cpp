#include "varek/foundation/Base64.h"

#include <array>
#include <cstdint>

namespace varek::foundation {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t mimeLineLength = 76;

constexpr std::array<std::int8_t, 256> decodingTable() {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}

} // namespace

std::string base64Encoded(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t remaining = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t chunk = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (remaining > 1) {
            chunk |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        if (remaining > 2) {
            chunk |= static_cast<unsigned char>(bytes[i + 2]);
        }
        out.push_back(alphabet[(chunk >> 18) & 63]);
        out.push_back(alphabet[(chunk >> 12) & 63]);
        out.push_back(remaining > 1 ? alphabet[(chunk >> 6) & 63] : '=');
        out.push_back(remaining > 2 ? alphabet[chunk & 63] : '=');
    }
    return out;
}

std::string base64Lines(std::string_view bytes) {
    const std::string encoded = base64Encoded(bytes);
    std::string lines;
    lines.reserve(encoded.size() + encoded.size() / mimeLineLength * 2);
    for (std::size_t i = 0; i < encoded.size(); i += mimeLineLength) {
        if (i > 0) {
            lines += "\r\n";
        }
        lines.append(encoded, i, mimeLineLength);
    }
    return lines;
}

std::optional<std::string> base64Decoded(std::string_view text) {
    static constexpr auto values = decodingTable();
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int value = values[static_cast<unsigned char>(text[i])];
        if (value < 0) {
            return std::nullopt;
        }
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
        }
    }
    return out;
}

} // namespace varek::foundation
