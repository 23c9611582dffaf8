#include "openpgp/bridge/WireBase64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace openpgp::bridge {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One table per position in the quad, each holding the character's six bits
// already shifted to their place; a character outside the alphabet sets a
// bit above the 24 a quad carries, so one test after OR-ing the four catches
// any of them.
constexpr std::uint32_t invalid = 0x80000000u;

constexpr std::array<std::uint32_t, 256> shiftedTable(int shift) {
    std::array<std::uint32_t, 256> table{};
    for (auto& entry : table)
        entry = invalid;
    for (std::uint32_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i << shift;
    return table;
}

constexpr auto at0 = shiftedTable(18);
constexpr auto at1 = shiftedTable(12);
constexpr auto at2 = shiftedTable(6);
constexpr auto at3 = shiftedTable(0);

// The two characters of every 12-bit value, so a quad is written with two
// lookups rather than four.
constexpr std::array<std::array<char, 2>, 4096> pairTable() {
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return table;
}

constexpr auto pairs = pairTable();

std::uint32_t quad(const unsigned char* in) noexcept { return at0[in[0]] | at1[in[1]] | at2[in[2]] | at3[in[3]]; }

} // namespace

void writeBase64(ByteView bytes, char* out) noexcept {
    const std::uint8_t* in = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 3; left -= 3, in += 3, out += 4) {
        const std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
        std::memcpy(out, pairs[v >> 12].data(), 2);
        std::memcpy(out + 2, pairs[v & 0xFFF].data(), 2);
    }
    if (left == 0) return;
    const std::uint32_t v = std::uint32_t{in[0]} << 16 | (left == 2 ? std::uint32_t{in[1]} << 8 : 0);
    out[0] = alphabet[v >> 18];
    out[1] = alphabet[v >> 12 & 63];
    out[2] = left == 2 ? alphabet[v >> 6 & 63] : '=';
    out[3] = '=';
}

bool readBase64(std::string_view text, SecureBuffer& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    if (text.empty()) return true;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t quads = text.size() / 4;
    out.resize(quads * 3);
    std::uint8_t* to = out.data();
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i + 1 < quads; ++i, in += 4, to += 3) {
        const std::uint32_t v = quad(in);
        seen |= v;
        to[0] = static_cast<std::uint8_t>(v >> 16);
        to[1] = static_cast<std::uint8_t>(v >> 8);
        to[2] = static_cast<std::uint8_t>(v);
    }
    // The last quad alone may end in padding, and the bits the padding
    // stands for must be zero, so each value has one encoding.
    const std::size_t padding = in[3] == '=' ? (in[2] == '=' ? 2 : 1) : 0;
    constexpr unsigned char zero = 'A';
    const unsigned char last[4] = {in[0], in[1], padding == 2 ? zero : in[2], padding >= 1 ? zero : in[3]};
    const std::uint32_t v = quad(last);
    seen |= v;
    const bool strayBits = (padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0);
    if ((seen & invalid) != 0 || strayBits) {
        out.clear();
        return false;
    }
    to[0] = static_cast<std::uint8_t>(v >> 16);
    to[1] = static_cast<std::uint8_t>(v >> 8);
    to[2] = static_cast<std::uint8_t>(v);
    out.resize(quads * 3 - padding);
    return true;
}

} // namespace openpgp::bridge
