#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/umachine.h>

namespace varek::foundation {

// Scalar-level text helpers shared by the text builders. Every function takes
// UTF-8 and tolerates invalid sequences (they count as U+FFFD); none throws.

// Decodes the scalar at `offset` and advances `offset` past it.
UChar32 nextScalar(std::string_view text, std::size_t& offset);

bool isWhitespaceOrNewline(UChar32 scalar);
// Space separators and the tab: white space that does not break a line.
bool isHorizontalWhitespace(UChar32 scalar);
bool isNewline(UChar32 scalar);
// The platform's control-character set: general categories Cc and Cf.
bool isControlCharacter(UChar32 scalar);
bool isLetterOrNumber(UChar32 scalar);

std::string trimmingWhitespaceAndNewlines(std::string_view text);
std::string trimmingWhitespace(std::string_view text);
std::string trimmingNewlines(std::string_view text);
std::string trimmingWhitespaceNewlinesAndControls(std::string_view text);
// CR LF, lone CR and the Unicode line and paragraph separators as LF.
std::string unifiedLineFeeds(std::string_view text);
bool containsWhitespaceOrNewline(std::string_view text);
bool containsControlCharacter(std::string_view text);

// Full Unicode lowercase mapping of the root locale.
std::string lowercased(std::string_view text);
std::string asciiLowercased(std::string_view text);
bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix);

std::string removingControlCharacters(std::string_view text);
bool containsNonASCIIScalar(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes);

// Byte offsets of the user-perceived characters (grapheme clusters): element
// i is where character i starts; the last element is text.size().
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
std::size_t graphemeCount(std::string_view text);
// The first `count` user-perceived characters of the text.
std::string graphemePrefix(std::string_view text, std::size_t count);

// Percent-decoding that fails on a malformed escape or on bytes that are not
// UTF-8 afterwards, as URL components decoding does.
std::optional<std::string> percentDecoded(std::string_view text);

std::string replacingAll(std::string_view text, std::string_view from, std::string_view to);

} // namespace varek::foundation
