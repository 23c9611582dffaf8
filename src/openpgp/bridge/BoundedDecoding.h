#pragma once
// Decoding of the request's base64 fields under a byte limit, and the texts
// the bridge's messages are built from.

#include "openpgp/SecureBuffer.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace openpgp::bridge {

// The byte limits of the request's base64 fields.
struct DecodingLimits {
    static constexpr std::size_t key = 16 * 1024 * 1024;
    static constexpr std::size_t payload = 64 * 1024 * 1024;
    // An OpenPGP message to read: a payload with room for what encrypting
    // or signing it adds (session keys for every recipient, a signature, the
    // packet headers). Output past it is refused when written, so whatever
    // the bridge writes it reads back.
    static constexpr std::size_t message = payload + 1024 * 1024;
    static constexpr std::size_t passphrase = 16 * 1024;
};

// Standard padded base64 (RFC 4648, section 4) of at most `limit` bytes.
// Throws BridgeError "Missing <label>" for empty text, "<label> exceeds the
// size limit" for text that cannot fit (checked before any decoding) or bytes
// that do not, and "Invalid <label> encoding" for anything but whole padded
// quads of the standard alphabet. Exactly `limit` bytes pass.
SecureBuffer decodeBounded(std::string_view text, std::size_t limit, std::string_view label);

// The length of the well-formed UTF-8 sequence that starts at `at`; 0 when
// the bytes there are not one (overlong, surrogate, cut short, stray).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// The value in double quotes, with quotes, backslashes, control characters
// and bytes that are not UTF-8 escaped ("%q" of the messages).
std::string quoted(std::string_view text);

} // namespace openpgp::bridge
