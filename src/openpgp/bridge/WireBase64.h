#pragma once
// Base64 for the bridge's wire, where a field may be 90 MB: each pass looks
// every byte up in a table once and writes into output sized up front, so a
// large field costs one read and one write and never regrows a buffer that
// may hold a secret.

#include "openpgp/SecureBuffer.h"

#include <cstddef>
#include <string_view>

namespace openpgp::bridge {

// The length of the standard padded base64 of `size` bytes.
constexpr std::size_t base64Length(std::size_t size) { return (size + 2) / 3 * 4; }

// Writes the standard padded base64 of `bytes` to `out`, which must have room
// for base64Length(bytes.size()) characters.
void writeBase64(ByteView bytes, char* out) noexcept;

// Strict standard padded base64: whole quads of the alphabet, padding only at
// the end and no stray bits below it. Returns false on anything else, with
// `out` wiped and empty.
bool readBase64(std::string_view text, SecureBuffer& out);

} // namespace openpgp::bridge
