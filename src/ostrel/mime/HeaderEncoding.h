#pragma once

// Encodings of outgoing header text: RFC 2047 encoded words, folding, and
// the RFC 2231 file-name parameter. The reverse is HeaderDecoding.h.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::mime {

// Plain ASCII comes back unchanged, unless a word of it is too long for any
// folded line (over 900 octets); any other text becomes encodedHeaderWords.
std::string encodeHeaderText(std::string_view text);

// "=?UTF-8?B?...?=" words of at most 42 bytes of text each (a longer single
// character gets a word of its own), joined by single spaces, whatever the
// text holds. Characters are never split; bytes that are not UTF-8 are
// written as U+FFFD.
std::string encodedHeaderWords(std::string_view value);

// Folds at the last space or tab seen once a line passes `limit` octets; a
// continuation starts with that white space. Words are never split, so a
// line with a longer word stays longer. Pieces joined by CRLF, no final CRLF.
std::string foldHeaderLine(std::string_view line, std::size_t limit = 78);

// The text after "; " in Content-Type or after the disposition word: line
// breaks are removed and double quotes become apostrophes, then the name is
// written by encodedParameter (MimeFields.h): filename="..." when short
// plain ASCII, else the RFC 2231 form alone. An ASCII fall-back before the
// extended form would be what many readers show, underscores and all.
std::string filenameParameter(std::string_view filename);

// RFC 2231 percent-encoding of the UTF-8 bytes; A-Z a-z 0-9 - . _ ~ stay.
std::string percentEncodedParameterValue(std::string_view text);

// Every Unicode scalar above 127 replaced by "_".
std::string asciiFallbackFileName(std::string_view text);

} // namespace ostrel::mime
