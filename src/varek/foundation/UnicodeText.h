#pragma once

// The text helpers under the names the application's code calls them by.
// There is one implementation, ostrel's text library; these are forwards.

#include "ostrel/text/Unicode.h"

#include <string>
#include <string_view>

namespace varek::foundation {

using ostrel::text::containsControlCharacter;
using ostrel::text::containsNonASCIIScalar;
using ostrel::text::containsWhitespaceOrNewline;
using ostrel::text::graphemeBoundaries;
using ostrel::text::graphemeCount;
using ostrel::text::graphemePrefix;
using ostrel::text::isControlCharacter;
using ostrel::text::isHorizontalWhitespace;
using ostrel::text::isLetterOrNumber;
using ostrel::text::isNewline;
using ostrel::text::isWhitespaceOrNewline;
using ostrel::text::lowercased;
using ostrel::text::nextScalar;
using ostrel::text::percentDecoded;
using ostrel::text::removingControlCharacters;
using ostrel::text::startsWithIgnoringASCIICase;
using ostrel::text::unifiedLineFeeds;

inline std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    return std::string(ostrel::text::trimWhitespaceAndNewlines(text));
}
// Horizontal white space only; line breaks stay.
inline std::string trimmingWhitespace(std::string_view text) {
    return std::string(ostrel::text::trimHorizontalWhitespace(text));
}
inline std::string trimmingNewlines(std::string_view text) { return std::string(ostrel::text::trimNewlines(text)); }
inline std::string trimmingWhitespaceNewlinesAndControls(std::string_view text) {
    return std::string(ostrel::text::trimWhitespaceNewlinesAndControls(text));
}
inline std::string asciiLowercased(std::string_view text) { return ostrel::text::toLowerASCII(text); }
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
inline std::string repairedUTF8(std::string_view bytes) { return ostrel::text::utf8WithReplacement(bytes); }
inline std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
    return ostrel::text::replaceAll(text, from, to);
}

} // namespace varek::foundation
