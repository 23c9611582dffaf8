#include "ostrel/text/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace ostrel::text {

bool containsNonASCIIScalar(std::string_view text) {
    for (unsigned char byte : text) {
        if (byte >= 0x80) {
            return true;
        }
    }
    return false;
}

bool isValidUTF8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t index = 0;
    while (index < length) {
        // ASCII runs, the bulk of mail text, eight bytes at a time.
        std::uint64_t word = 0;
        if (length - index >= 8 && (std::memcpy(&word, data + index, 8), (word & 0x8080808080808080ULL) == 0)) {
            index += 8;
            continue;
        }
        if (data[index] < 0x80) {
            ++index;
            continue;
        }
        UChar32 c;
        U8_NEXT(data, index, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

void appendUTF8(std::string& out, char32_t codePoint) {
    char buffer[4];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, 4, static_cast<UChar32>(codePoint), error);
    if (error) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buffer, static_cast<std::size_t>(length));
}

void forEachCodePoint(std::string_view text, const std::function<void(char32_t, std::size_t, std::size_t)>& visit) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t index = 0;
    while (index < length) {
        const auto begin = index;
        UChar32 c;
        U8_NEXT(data, index, length, c);
        if (c < 0) {
            c = 0xFFFD;
        }
        visit(static_cast<char32_t>(c), static_cast<std::size_t>(begin), static_cast<std::size_t>(index));
    }
}

std::string utf8WithReplacement(std::string_view bytes) {
    if (isValidUTF8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    forEachCodePoint(bytes, [&](char32_t c, std::size_t begin, std::size_t end) {
        if (c == 0xFFFD) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(begin, end - begin));
        }
    });
    return out;
}

namespace {

// Creating a break iterator loads rules; one per thread is reused.
icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !created) {
            throw std::runtime_error("ICU character break iterator unavailable");
        }
        return created;
    }();
    return *iterator;
}

} // namespace

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries{0};
    if (text.empty()) {
        return boundaries;
    }
    if (!containsNonASCIIScalar(text)) {
        // Only CR LF joins two ASCII characters into one cluster.
        boundaries.reserve(text.size() + 1);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            boundaries.push_back(i + 1);
        }
        return boundaries;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    icu::BreakIterator* iterator = nullptr;
    if (U_SUCCESS(status)) {
        try {
            iterator = &characterIterator();
        } catch (const std::runtime_error&) {}
    }
    if (!iterator) {
        utext_close(utext);
        // Without break data every scalar counts as one character.
        for (std::size_t offset = 0; offset < text.size();) {
            nextScalar(text, offset);
            boundaries.push_back(offset);
        }
        return boundaries;
    }
    iterator->setText(utext, status);
    for (std::int32_t position = iterator->next(); position != icu::BreakIterator::DONE; position = iterator->next()) {
        boundaries.push_back(static_cast<std::size_t>(position));
    }
    // Detach the iterator from the UText before closing it.
    iterator->setText(icu::UnicodeString());
    utext_close(utext);
    if (boundaries.back() != text.size()) {
        boundaries.push_back(text.size());
    }
    return boundaries;
}

void forEachGrapheme(std::string_view text, const std::function<void(std::string_view)>& visit) {
    const std::string repaired = isValidUTF8(text) ? std::string() : utf8WithReplacement(text);
    const std::string_view source = repaired.empty() ? text : std::string_view(repaired);
    const auto boundaries = graphemeBoundaries(source);
    for (std::size_t index = 0; index + 1 < boundaries.size(); ++index) {
        visit(source.substr(boundaries[index], boundaries[index + 1] - boundaries[index]));
    }
}

std::size_t graphemeCount(std::string_view text) { return graphemeBoundaries(text).size() - 1; }

std::string graphemePrefix(std::string_view text, std::size_t count) {
    const auto boundaries = graphemeBoundaries(text);
    if (count + 1 >= boundaries.size()) {
        return std::string(text);
    }
    return std::string(text.substr(0, boundaries[count]));
}

UChar32 nextScalar(std::string_view text, std::size_t& offset) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto index = static_cast<std::int32_t>(offset);
    UChar32 scalar = 0;
    U8_NEXT(bytes, index, length, scalar);
    offset = static_cast<std::size_t>(index);
    return scalar < 0 ? 0xFFFD : scalar;
}

// ASCII answered here: trimming asks once per character of the text.
bool isWhitespaceOrNewline(UChar32 scalar) {
    if (scalar < 0x80) return scalar == ' ' || (scalar >= '\t' && scalar <= '\r');
    return u_isUWhiteSpace(scalar) != 0;
}

bool isHorizontalWhitespace(UChar32 scalar) {
    if (scalar < 0x80) return scalar == ' ' || scalar == '\t';
    return u_charType(scalar) == U_SPACE_SEPARATOR;
}

bool isNewline(UChar32 scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool isControlCharacter(UChar32 scalar) {
    const auto type = u_charType(scalar);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isLetterOrNumber(UChar32 scalar) { return (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

namespace {

template <typename Predicate>
std::string_view trimWith(std::string_view text, Predicate drop) {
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
    return text.substr(begin, end - begin);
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

std::string_view trimWhitespaceAndNewlines(std::string_view text) { return trimWith(text, isWhitespaceOrNewline); }

std::string_view trimHorizontalWhitespace(std::string_view text) { return trimWith(text, isHorizontalWhitespace); }

std::string_view trimNewlines(std::string_view text) { return trimWith(text, isNewline); }

std::string_view trimWhitespaceNewlinesAndControls(std::string_view text) {
    return trimWith(text, [](UChar32 scalar) { return isWhitespaceOrNewline(scalar) || isControlCharacter(scalar); });
}

std::string unifiedLineFeeds(std::string_view text) {
    std::string out = replaceAll(text, "\r\n", "\n");
    out = replaceAll(out, "\r", "\n");
    out = replaceAll(out, "\u2028", "\n");
    return replaceAll(out, "\u2029", "\n");
}

bool containsWhitespaceOrNewline(std::string_view text) { return containsScalar(text, isWhitespaceOrNewline); }

bool containsControlCharacter(std::string_view text) { return containsScalar(text, isControlCharacter); }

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

std::string lowercased(std::string_view text) {
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(result);
    return result;
}

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
    // In place: protocol code folds names per message.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && startsWithIgnoringASCIICase(a, b);
}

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
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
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

std::string toLowerASCII(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string toUpperASCII(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string nfc(std::string_view text) {
    if (!containsNonASCIIScalar(text)) {
        return std::string(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    const auto source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    const auto normalized = normalizer->normalize(source, status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    if (!containsNonASCIIScalar(a) && !containsNonASCIIScalar(b)) {
        return false;
    }
    return nfc(a) == nfc(b);
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (true) {
        const auto found = text.find(from, position);
        if (found == std::string_view::npos) {
            out.append(text.substr(position));
            return out;
        }
        out.append(text.substr(position, found - position));
        out.append(to);
        position = found + from.size();
    }
}

} // namespace ostrel::text
