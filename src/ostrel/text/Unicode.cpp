#include "ostrel/text/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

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

void forEachCodePoint(std::string_view text,
                      const std::function<void(char32_t, std::size_t, std::size_t)>& visit) {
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

void forEachGrapheme(std::string_view text, const std::function<void(std::string_view)>& visit) {
    if (text.empty()) {
        return;
    }
    if (!containsNonASCIIScalar(text)) {
        // Only CRLF joins two ASCII characters into one cluster.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                visit(text.substr(i, 2));
                ++i;
            } else {
                visit(text.substr(i, 1));
            }
        }
        return;
    }
    const std::string valid = isValidUTF8(text) ? std::string() : utf8WithReplacement(text);
    const std::string_view source = valid.empty() ? text : std::string_view(valid);
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, source.data(), static_cast<std::int64_t>(source.size()), &status);
    if (U_FAILURE(status)) {
        visit(source);
        return;
    }
    auto& iterator = characterIterator();
    iterator.setText(utext, status);
    std::int32_t begin = iterator.first();
    for (std::int32_t end = iterator.next(); end != icu::BreakIterator::DONE; end = iterator.next()) {
        visit(source.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
        begin = end;
    }
    // Detach the iterator from the UText before closing it.
    iterator.setText(icu::UnicodeString());
    utext_close(utext);
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    forEachGrapheme(text, [&](std::string_view) { ++count; });
    return count;
}

namespace {

bool isWhitespaceOrNewline(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) || c == 0x85;
}

bool isHorizontalWhitespace(char32_t c) {
    return c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string_view trimWith(std::string_view text, bool (*isSpace)(char32_t)) {
    std::size_t first = text.size();
    std::size_t last = 0;
    forEachCodePoint(text, [&](char32_t c, std::size_t begin, std::size_t end) {
        if (!isSpace(c)) {
            if (first == text.size()) {
                first = begin;
            }
            last = end;
        }
    });
    if (first == text.size()) {
        return text.substr(0, 0);
    }
    return text.substr(first, last - first);
}

} // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    return trimWith(text, isWhitespaceOrNewline);
}

std::string_view trimHorizontalWhitespace(std::string_view text) {
    return trimWith(text, isHorizontalWhitespace);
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
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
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
