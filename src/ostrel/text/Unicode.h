#pragma once

// The one set of UTF-8 helpers of the system, for the protocol library and
// the application alike. Every text is UTF-8 in a std::string or a view;
// byte contents use std::string as well. Invalid sequences count as U+FFFD
// (one per maximal invalid subpart); nothing here throws.

#include <unicode/umachine.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::text {

// True when any Unicode scalar value of the text is above 127.
bool containsNonASCIIScalar(std::string_view text);

bool isValidUTF8(std::string_view bytes);

// The bytes read as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8WithReplacement(std::string_view bytes);

// Calls `visit` with each user-perceived character (grapheme cluster) of a
// UTF-8 text, in order. The views point into `text` only when it is valid
// UTF-8; otherwise into a repaired copy (utf8WithReplacement), so a caller
// that takes positions from them repairs the text first.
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

// 0 to 15 for a hexadecimal digit of either case, else -1. Inline: the
// decoders call it for every escaped byte.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Canonical equivalence: the NFC forms are equal.
bool canonicallyEqual(std::string_view a, std::string_view b);
std::string nfc(std::string_view text);

// Replaces every occurrence of `from` by `to`; an empty `from` changes
// nothing.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// Decodes the scalar at `offset` and advances `offset` past it.
UChar32 nextScalar(std::string_view text, std::size_t& offset);

// Unicode White_Space, which holds the line breaks.
bool isWhitespaceOrNewline(UChar32 scalar);
// Space separators and the tab: white space that does not break a line.
bool isHorizontalWhitespace(UChar32 scalar);
// LF, VT, FF, CR, U+0085, U+2028 and U+2029.
bool isNewline(UChar32 scalar);
// General categories Cc and Cf.
bool isControlCharacter(UChar32 scalar);
bool isLetterOrNumber(UChar32 scalar);

std::string_view trimNewlines(std::string_view text);
std::string_view trimWhitespaceNewlinesAndControls(std::string_view text);
// CR LF, lone CR and the Unicode line and paragraph separators as LF.
std::string unifiedLineFeeds(std::string_view text);
bool containsWhitespaceOrNewline(std::string_view text);
bool containsControlCharacter(std::string_view text);
std::string removingControlCharacters(std::string_view text);

// Full Unicode lowercase mapping of the root locale.
std::string lowercased(std::string_view text);
bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix);
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);

// Byte offsets of the user-perceived characters (grapheme clusters): element
// i is where character i starts; the last element is text.size().
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
// The first `count` user-perceived characters of the text.
std::string graphemePrefix(std::string_view text, std::size_t count);

// Percent-decoding that fails on a malformed escape or on bytes that are not
// UTF-8 afterwards, as URL components decoding does.
std::optional<std::string> percentDecoded(std::string_view text);

} // namespace ostrel::text
