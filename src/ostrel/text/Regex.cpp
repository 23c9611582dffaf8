#include "ostrel/text/Regex.h"

#include "ostrel/text/Unicode.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace ostrel::text {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

std::string_view RegexMatch::group(std::string_view text, std::size_t index) const {
    if (!matched(index)) {
        return {};
    }
    return text.substr(groups[index].begin, groups[index].end - groups[index].begin);
}

std::optional<Regex> Regex::compile(std::string_view pattern, unsigned options) {
    std::uint32_t flags = 0;
    if (options & caseInsensitive) {
        flags |= UREGEX_CASE_INSENSITIVE;
    }
    if (options & allowCommentsAndWhitespace) {
        flags |= UREGEX_COMMENTS;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    const auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, flags, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        return std::nullopt;
    }
    auto holder = std::make_shared<Compiled>();
    holder->pattern = std::move(compiled);
    return Regex(std::move(holder));
}

namespace {

// Runs `body` with a matcher reset to the UTF-8 text, so that native indices
// are byte offsets into it.
template <typename Body>
void withMatcher(const icu::RegexPattern& pattern, std::string_view text, Body body) {
    // Texts are UTF-8 by contract; a malformed one gives no match rather
    // than offsets that point at other bytes than the caller holds.
    if (!isValidUTF8(text)) {
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        return;
    }
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    if (U_SUCCESS(status) && matcher) {
        matcher->reset(utext);
        matcher->setTimeLimit(Regex::timeLimit, status);
        if (U_SUCCESS(status)) {
            body(*matcher);
        }
    }
    matcher.reset();
    utext_close(utext);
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
    withMatcher(*compiled_->pattern, text, [&](icu::RegexMatcher& matcher) {
        UErrorCode status = U_ZERO_ERROR;
        if (matcher.find(static_cast<std::int64_t>(from), status) && U_SUCCESS(status)) {
            result = currentMatch(matcher);
        }
    });
    return result;
}

std::vector<RegexMatch> Regex::searchAll(std::string_view text) const {
    std::vector<RegexMatch> results;
    withMatcher(*compiled_->pattern, text, [&](icu::RegexMatcher& matcher) {
        UErrorCode status = U_ZERO_ERROR;
        while (matcher.find(status) && U_SUCCESS(status)) {
            auto match = currentMatch(matcher);
            if (!match) {
                break;
            }
            results.push_back(std::move(*match));
        }
        if (U_FAILURE(status)) {
            // Ran out of time: a partial list would mislead the caller.
            results.clear();
        }
    });
    return results;
}

std::string Regex::replacingMatches(std::string_view text, std::string_view replacement) const {
    const auto matches = searchAll(text);
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    for (const auto& match : matches) {
        out.append(text.substr(position, match.begin() - position));
        out.append(replacement);
        position = match.end();
    }
    out.append(text.substr(position));
    return out;
}

} // namespace ostrel::text
