#pragma once

// Standard base64 (RFC 4648 alphabet, "=" padding).

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::mime {

std::string base64Encoded(std::string_view bytes);

// The body form of an attachment: lines of exactly 76 characters joined by
// CRLF, the last one shorter and not followed by a break.
void appendBase64Lines(std::string& out, std::string_view bytes);

// Ignores every character outside the alphabet (line breaks, spaces, stray
// punctuation). Fails when what is left cannot be base64: a lone final
// character, or data after padding.
std::optional<std::string> base64DecodedIgnoringUnknown(std::string_view text);

} // namespace ostrel::mime
