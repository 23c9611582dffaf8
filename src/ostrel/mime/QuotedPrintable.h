#pragma once

// Quoted-printable (RFC 2045 section 6.7) for message bodies.

#include "ostrel/mime/Charset.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::mime {

// Encodes the UTF-8 bytes; every line break becomes CRLF, encoded lines
// stay within 76 characters (soft breaks never split an escape), and white
// space before a break or at the end is escaped.
std::string quotedPrintableEncoded(std::string_view text);

// Strict: an "=" not followed by two hexadecimal digits, or bytes that are
// not valid in `encoding`, fail the whole decoding. Soft breaks (with CRLF
// or a bare LF) are removed and CRLF becomes LF.
std::optional<std::string> decodeQuotedPrintable(std::string_view text, const TextEncoding& encoding);

// Strict as UTF-8, else as ISO Latin 1.
std::optional<std::string> decodeQuotedPrintableText(std::string_view text);

// Never fails: a broken escape stays as written, and bytes invalid in
// `encoding` are read as UTF-8 with replacement characters.
std::string decodeQuotedPrintableLenient(std::string_view text, const TextEncoding& encoding);
std::string decodeQuotedPrintableLenient(std::string_view text);

} // namespace ostrel::mime
