#include "varek/foundation/IcuRegex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cctype>

namespace varek::foundation {

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Maps UTF-16 offsets of the converted text back to UTF-8 byte offsets.
std::size_t utf8Offset(const icu::UnicodeString& text, int32_t utf16Offset) {
    std::string prefix;
    text.tempSubString(0, utf16Offset).toUTF8String(prefix);
    return prefix.size();
}

} // namespace

IcuRegex::IcuRegex(std::shared_ptr<const icu::RegexPattern> pattern, int timeLimit)
    : pattern_(std::move(pattern)), timeLimit_(timeLimit) {}

std::optional<IcuRegex> IcuRegex::compile(std::string_view pattern, int timeLimit) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(toUnicode(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        return std::nullopt;
    }
    return IcuRegex(std::move(compiled), timeLimit);
}

IcuRegex::Outcome IcuRegex::matches(std::string_view text, bool firstOnly) const {
    Outcome outcome;
    const icu::UnicodeString input = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher) {
        outcome.timedOut = true;
        return outcome;
    }
    matcher->setTimeLimit(timeLimit_, status);
    // Offsets are converted incrementally so that many matches stay linear.
    int32_t lastUTF16 = 0;
    std::size_t lastUTF8 = 0;
    const auto toUTF8Offset = [&](int32_t offset) {
        if (offset < lastUTF16) {
            return utf8Offset(input, offset);
        }
        std::string piece;
        input.tempSubString(lastUTF16, offset - lastUTF16).toUTF8String(piece);
        lastUTF8 += piece.size();
        lastUTF16 = offset;
        return lastUTF8;
    };
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match match;
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        match.begin = toUTF8Offset(start);
        match.end = toUTF8Offset(end);
        for (int32_t group = 1; group <= matcher->groupCount(); ++group) {
            if (matcher->start(group, status) < 0) {
                match.groups.emplace_back();
            } else {
                match.groups.emplace_back(toUTF8(matcher->group(group, status)));
            }
        }
        outcome.matches.push_back(std::move(match));
        if (firstOnly) {
            break;
        }
    }
    if (U_FAILURE(status)) {
        outcome.timedOut = true;
    }
    return outcome;
}

std::optional<std::string> IcuRegex::replacingAll(std::string_view text, std::string_view replacement) const {
    const auto found = matches(text);
    if (found.timedOut) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    for (const auto& match : found.matches) {
        out.append(text.substr(position, match.begin - position));
        out.append(replacement);
        position = match.end;
    }
    out.append(text.substr(position));
    return out;
}

std::string IcuRegex::escaped(std::string_view literal) {
    std::string out;
    for (const char c : literal) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && !std::isalnum(byte)) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

} // namespace varek::foundation
