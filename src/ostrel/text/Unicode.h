#pragma once

// UTF-8 helpers shared by the encoders and decoders. Every text of the
// library is UTF-8 in a std::string; byte contents use std::string as well.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::text {

// True when any Unicode scalar value of the text is above 127.
bool containsNonASCIIScalar(std::string_view text);

bool isValidUTF8(std::string_view bytes);

// The bytes read as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8WithReplacement(std::string_view bytes);

// Calls `visit` with each user-perceived character (grapheme cluster) of a
// UTF-8 text, in order. The views point into `text`.
void forEachGrapheme(std::string_view text, const std::function<void(std::string_view)>& visit);

std::size_t graphemeCount(std::string_view text);

// Calls `visit` with each code point and its byte range; invalid bytes come
// as U+FFFD one byte at a time.
void forEachCodePoint(std::string_view text,
                      const std::function<void(char32_t, std::size_t begin, std::size_t end)>& visit);

void appendUTF8(std::string& out, char32_t codePoint);

// Unicode white space (Pattern_White_Space and separators) and line breaks
// trimmed from both ends.
std::string_view trimWhitespaceAndNewlines(std::string_view text);
// Horizontal white space only; line breaks stay.
std::string_view trimHorizontalWhitespace(std::string_view text);

std::string toLowerASCII(std::string_view text);
std::string toUpperASCII(std::string_view text);

// Canonical equivalence: the NFC forms are equal.
bool canonicallyEqual(std::string_view a, std::string_view b);
std::string nfc(std::string_view text);

// Replaces every occurrence of `from` (non-empty) by `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

} // namespace ostrel::text
