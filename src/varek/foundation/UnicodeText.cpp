#include "varek/foundation/UnicodeText.h"

#include "varek/foundation/Hex.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace varek::foundation {

UChar32 nextScalar(std::string_view text, std::size_t& offset) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    auto index = static_cast<int32_t>(offset);
    UChar32 scalar = 0;
    U8_NEXT(bytes, index, length, scalar);
    offset = static_cast<std::size_t>(index);
    return scalar < 0 ? 0xFFFD : scalar;
}

bool isWhitespaceOrNewline(UChar32 scalar) {
    return u_isUWhiteSpace(scalar) != 0;
}

bool isHorizontalWhitespace(UChar32 scalar) {
    return scalar == '\t' || u_charType(scalar) == U_SPACE_SEPARATOR;
}

bool isNewline(UChar32 scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool isControlCharacter(UChar32 scalar) {
    const auto type = u_charType(scalar);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isLetterOrNumber(UChar32 scalar) {
    const auto mask = U_GET_GC_MASK(scalar);
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

namespace {

template <typename Predicate>
std::string trimming(std::string_view text, Predicate drop) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!drop(nextScalar(text, next))) {
            break;
        }
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t offset = begin; offset < text.size();) {
        if (!drop(nextScalar(text, offset))) {
            end = offset;
        }
    }
    return std::string(text.substr(begin, end - begin));
}

template <typename Predicate>
bool containsScalar(std::string_view text, Predicate test) {
    for (std::size_t offset = 0; offset < text.size();) {
        if (test(nextScalar(text, offset))) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    return trimming(text, isWhitespaceOrNewline);
}

std::string trimmingWhitespace(std::string_view text) {
    return trimming(text, isHorizontalWhitespace);
}

std::string trimmingNewlines(std::string_view text) {
    return trimming(text, isNewline);
}

std::string trimmingWhitespaceNewlinesAndControls(std::string_view text) {
    return trimming(text, [](UChar32 scalar) { return isWhitespaceOrNewline(scalar) || isControlCharacter(scalar); });
}

std::string unifiedLineFeeds(std::string_view text) {
    std::string out = replacingAll(text, "\r\n", "\n");
    out = replacingAll(out, "\r", "\n");
    out = replacingAll(out, "\u2028", "\n");
    return replacingAll(out, "\u2029", "\n");
}

bool containsWhitespaceOrNewline(std::string_view text) {
    return containsScalar(text, isWhitespaceOrNewline);
}

bool containsControlCharacter(std::string_view text) {
    return containsScalar(text, isControlCharacter);
}

std::string lowercased(std::string_view text) {
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(result);
    return result;
}

std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (auto& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && asciiLowercased(text.substr(0, prefix.size())) == asciiLowercased(prefix);
}

std::string removingControlCharacters(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t start = offset;
        if (!isControlCharacter(nextScalar(text, offset))) {
            result.append(text.substr(start, offset - start));
        }
    }
    return result;
}

bool containsNonASCIIScalar(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 127) {
            return true;
        }
    }
    return false;
}

std::string repairedUTF8(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t index = 0; index < length;) {
        const int32_t start = index;
        UChar32 scalar = 0;
        U8_NEXT(data, index, length, scalar);
        if (scalar < 0) {
            result.append("\xEF\xBF\xBD");
        } else {
            result.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(index - start)));
        }
    }
    return result;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries{0};
    if (text.empty()) {
        return boundaries;
    }
    UErrorCode status = U_ZERO_ERROR;
    thread_local std::unique_ptr<icu::BreakIterator> shared(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !shared) {
        utext_close(utext);
        // Without break data every scalar counts as one character.
        for (std::size_t offset = 0; offset < text.size();) {
            nextScalar(text, offset);
            boundaries.push_back(offset);
        }
        return boundaries;
    }
    shared->setText(utext, status);
    for (int32_t position = shared->next(); position != icu::BreakIterator::DONE; position = shared->next()) {
        boundaries.push_back(static_cast<std::size_t>(position));
    }
    utext_close(utext);
    if (boundaries.back() != text.size()) {
        boundaries.push_back(text.size());
    }
    return boundaries;
}

std::size_t graphemeCount(std::string_view text) {
    return graphemeBoundaries(text).size() - 1;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    const auto boundaries = graphemeBoundaries(text);
    if (count + 1 >= boundaries.size()) {
        return std::string(text);
    }
    return std::string(text.substr(0, boundaries[count]));
}

namespace {

bool isValidUTF8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t index = 0; index < length;) {
        UChar32 scalar = 0;
        U8_NEXT(data, index, length, scalar);
        if (scalar < 0) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hex::digitValue(text[i + 1]);
        const int low = hex::digitValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        result.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!isValidUTF8(result)) {
        return std::nullopt;
    }
    return result;
}

std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return std::string(text);
    }
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (auto found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
        result.append(text.substr(start, found - start));
        result.append(to);
        start = found + from.size();
    }
    result.append(text.substr(start));
    return result;
}

} // namespace varek::foundation
