#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding).

#include <optional>
#include <string>
#include <string_view>

namespace varek::foundation {

std::string base64Encoded(std::string_view bytes);

// The body form of a MIME part: lines of 76 characters joined by CR LF, the
// last one shorter and not followed by a break.
std::string base64Lines(std::string_view bytes);

// Strict decoding for stored values: whole quads, the standard alphabet,
// padding only at the end; anything else is nothing.
std::optional<std::string> base64Decoded(std::string_view text);

} // namespace varek::foundation
