#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "openpgp/Limits.h"
#include "openpgp/SecureBuffer.h"

namespace openpgp {

inline constexpr std::string_view armorPublicKey = "PGP PUBLIC KEY BLOCK";
inline constexpr std::string_view armorPrivateKey = "PGP PRIVATE KEY BLOCK";
inline constexpr std::string_view armorSignature = "PGP SIGNATURE";
inline constexpr std::string_view armorMessage = "PGP MESSAGE";

using ArmorHeaders = std::vector<std::pair<std::string, std::string>>;

struct ArmorBlock {
    std::string type;
    ArmorHeaders headers;
    SecureBuffer data;
    bool hadChecksum = false;
};

std::uint32_t crc24(ByteView data) noexcept;

// True when the input (after leading white space) starts an armor line.
bool looksArmored(ByteView input) noexcept;

// Reads the first armored block of the input. A checksum line, when present,
// must match; a missing one is accepted since version 6 armor has none.
ArmorBlock dearmor(ByteView input, const Limits& limits = {});

// Writes a block with lines of 64 base64 characters; the CRC-24 line is
// added only when withChecksum is set (version 4 keys, not version 6).
std::string armor(std::string_view type, ByteView data, const ArmorHeaders& headers = {}, bool withChecksum = true);

// Standard padded base64 without line breaks.
std::string base64Encode(ByteView data);
// Strict padded base64; throws Error(malformed) on anything else.
SecureBuffer base64Decode(std::string_view text);

} // namespace openpgp
