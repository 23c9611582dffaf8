#pragma once

// Encodings of outgoing header text: RFC 2047 encoded words, folding, and
// the RFC 2231 file-name parameter. The reverse is HeaderDecoding.h.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::mime {

// Plain ASCII comes back unchanged; any other text becomes "=?UTF-8?B?...?="
// words of at most 42 bytes each (a longer single character gets a word of
// its own), joined by single spaces. Characters are never split.
std::string encodeHeaderText(std::string_view text);

// Folds at the last space or tab seen once a line passes `limit` octets; a
// continuation starts with that white space. Words are never split, so a
// line with a longer word stays longer. Pieces joined by CRLF, no final CRLF.
std::string foldHeaderLine(std::string_view line, std::size_t limit = 78);

// The text after "; " in Content-Type or after the disposition word:
// filename="..." and, for a non-ASCII name, filename*=UTF-8''... as well.
// Line breaks are removed, double quotes become apostrophes and backslashes
// are escaped, so the name cannot leave its quotes or its field.
std::string filenameParameter(std::string_view filename);

// Every CR and LF replaced by one space, so a value stays in its field.
std::string lineBreaksAsSpaces(std::string_view text);

// RFC 2231 percent-encoding of the UTF-8 bytes; A-Z a-z 0-9 - . _ ~ stay.
std::string percentEncodedParameterValue(std::string_view text);

// Every Unicode scalar above 127 replaced by "_".
std::string asciiFallbackFileName(std::string_view text);

} // namespace ostrel::mime
