#include "ostrel/mime/Base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace ostrel::mime {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decodeTable = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}();

// Encodes whole groups of three and the padded tail; `out` must have room.
char* encodeInto(char* out, const unsigned char* in, std::size_t length) {
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t group = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        *out++ = alphabet[(group >> 18) & 63];
        *out++ = alphabet[(group >> 12) & 63];
        *out++ = alphabet[(group >> 6) & 63];
        *out++ = alphabet[group & 63];
    }
    if (const auto rest = length - i; rest > 0) {
        std::uint32_t group = std::uint32_t(in[i]) << 16;
        if (rest == 2) {
            group |= std::uint32_t(in[i + 1]) << 8;
        }
        *out++ = alphabet[(group >> 18) & 63];
        *out++ = alphabet[(group >> 12) & 63];
        *out++ = rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
    return out;
}

} // namespace

std::string base64Encoded(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    encodeInto(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return out;
}

void appendBase64Lines(std::string& out, std::string_view bytes) {
    constexpr std::size_t bytesPerLine = 57; // 76 characters
    const auto encodedLength = (bytes.size() + 2) / 3 * 4;
    const auto lines = (bytes.size() + bytesPerLine - 1) / bytesPerLine;
    const auto start = out.size();
    out.resize(start + encodedLength + (lines > 0 ? (lines - 1) * 2 : 0));
    char* cursor = out.data() + start;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t offset = 0; offset < bytes.size(); offset += bytesPerLine) {
        if (offset > 0) {
            *cursor++ = '\r';
            *cursor++ = '\n';
        }
        const auto chunk = std::min(bytesPerLine, bytes.size() - offset);
        cursor = encodeInto(cursor, in + offset, chunk);
    }
}

std::optional<std::string> base64DecodedIgnoringUnknown(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t group = 0;
    int count = 0;
    int padding = 0;
    for (unsigned char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        const auto value = decodeTable[c];
        if (value < 0) {
            continue;
        }
        if (padding > 0) {
            return std::nullopt;
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>((group >> 16) & 0xFF);
            out += static_cast<char>((group >> 8) & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    switch (count) {
    case 0: break;
    case 1: return std::nullopt;
    case 2: out += static_cast<char>((group >> 4) & 0xFF); break;
    case 3:
        out += static_cast<char>((group >> 10) & 0xFF);
        out += static_cast<char>((group >> 2) & 0xFF);
        break;
    default: break;
    }
    return out;
}

} // namespace ostrel::mime
