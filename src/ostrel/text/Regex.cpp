#include "ostrel/text/Regex.h"

#include "ostrel/text/Unicode.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace ostrel::text {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    int timeLimit = Regex::timeLimit;
};

std::string_view RegexMatch::group(std::string_view text, std::size_t index) const {
    if (!matched(index)) {
        return {};
    }
    return text.substr(groups[index].begin, groups[index].end - groups[index].begin);
}

std::optional<Regex> Regex::compile(std::string_view pattern, unsigned options, int limit) {
    std::uint32_t flags = 0;
    if (options & caseInsensitive) {
        flags |= UREGEX_CASE_INSENSITIVE;
    }
    if (options & allowCommentsAndWhitespace) {
        flags |= UREGEX_COMMENTS;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    const auto source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, flags, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        return std::nullopt;
    }
    auto holder = std::make_shared<Compiled>();
    holder->pattern = std::move(compiled);
    holder->timeLimit = limit;
    return Regex(std::move(holder));
}

namespace {

// Runs `body` with a matcher reset to the UTF-8 text, so that native indices
// are byte offsets into it. False when the text is not UTF-8: texts are
// UTF-8 by contract, and a malformed one gives no match rather than offsets
// that point at other bytes than the caller holds.
template <typename Body>
bool withMatcher(const icu::RegexPattern& pattern, int timeLimit, std::string_view text, Body body) {
    if (!isValidUTF8(text)) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        return false;
    }
    bool ran = false;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    if (U_SUCCESS(status) && matcher) {
        matcher->reset(utext);
        matcher->setTimeLimit(timeLimit, status);
        if (U_SUCCESS(status)) {
            body(*matcher);
            ran = true;
        }
    }
    matcher.reset();
    utext_close(utext);
    return ran;
}

std::optional<RegexMatch> currentMatch(icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    RegexMatch match;
    const auto count = matcher.groupCount();
    match.groups.resize(static_cast<std::size_t>(count) + 1);
    for (std::int32_t group = 0; group <= count; ++group) {
        const auto begin = matcher.start64(group, status);
        const auto end = matcher.end64(group, status);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        if (begin >= 0) {
            match.groups[static_cast<std::size_t>(group)] = {static_cast<std::size_t>(begin),
                                                             static_cast<std::size_t>(end), true};
        }
    }
    return match;
}

} // namespace

std::optional<RegexMatch> Regex::search(std::string_view text, std::size_t from) const {
    std::optional<RegexMatch> result;
    withMatcher(*compiled_->pattern, compiled_->timeLimit, text, [&](icu::RegexMatcher& matcher) {
        UErrorCode status = U_ZERO_ERROR;
        if (matcher.find(static_cast<std::int64_t>(from), status) && U_SUCCESS(status)) {
            result = currentMatch(matcher);
        }
    });
    return result;
}

RegexScan Regex::scan(std::string_view text, bool firstOnly) const {
    RegexScan scan;
    const bool ran = withMatcher(*compiled_->pattern, compiled_->timeLimit, text, [&](icu::RegexMatcher& matcher) {
        UErrorCode status = U_ZERO_ERROR;
        while (matcher.find(status) && U_SUCCESS(status)) {
            auto match = currentMatch(matcher);
            if (!match) {
                status = U_INTERNAL_PROGRAM_ERROR;
                break;
            }
            scan.matches.push_back(std::move(*match));
            if (firstOnly) {
                break;
            }
        }
        if (U_FAILURE(status)) {
            scan.complete = false;
        }
    });
    scan.complete = ran && scan.complete;
    return scan;
}

std::vector<RegexMatch> Regex::searchAll(std::string_view text) const {
    auto result = scan(text);
    // Ran out of time: a partial list would mislead the caller.
    return result.complete ? std::move(result.matches) : std::vector<RegexMatch>{};
}

std::optional<std::string> Regex::replacingAll(std::string_view text, std::string_view replacement) const {
    const auto result = scan(text);
    if (!result.complete) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    for (const auto& match : result.matches) {
        out.append(text.substr(position, match.begin() - position));
        out.append(replacement);
        position = match.end();
    }
    out.append(text.substr(position));
    return out;
}

std::string Regex::replacingMatches(std::string_view text, std::string_view replacement) const {
    return replacingAll(text, replacement).value_or(std::string(text));
}

std::string Regex::escaped(std::string_view literal) {
    std::string out;
    for (const char c : literal) {
        const auto byte = static_cast<unsigned char>(c);
        const bool alphanumeric =
            (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        if (byte < 0x80 && !alphanumeric) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

} // namespace ostrel::text
