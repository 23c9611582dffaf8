#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varek::foundation {

// Every named ("&eacute;", "&NotEqualTilde;", the legacy "&copy" without
// ";") and numeric ("&#233;", "&#xE9;") character reference in `text`
// replaced by its characters, read as browsers read them, in one pass: the
// "&amp;lt;" of a text gives "&lt;". Numeric references to NUL, surrogates or
// beyond U+10FFFF give U+FFFD, and 0x80 to 0x9F the Windows-1252 characters.
// In an attribute value, a legacy name without ";" followed by a letter, a
// digit or "=" stays as written.
std::string decodeHTMLCharacterReferences(std::string_view text, bool inAttributeValue = false);

namespace detail {

// The characters of one named reference, given with its ";" if it has one.
std::optional<std::string_view> namedCharacterReference(std::string_view name);

} // namespace detail

} // namespace varek::foundation
