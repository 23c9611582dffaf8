#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace varek::foundation {

// An ICU regular expression over UTF-8 text with a bounded running time:
// every match runs under a time limit, and a match that runs out of time
// reports it instead of stalling the caller. Patterns use ICU's dialect
// (inline flags such as "(?is)"). Copyable; immutable once built.
class IcuRegex {
public:
    // Roughly milliseconds of matching per operation (ICU "steps").
    static constexpr int defaultTimeLimit = 2000;

    // Nothing when the pattern does not compile.
    static std::optional<IcuRegex> compile(std::string_view pattern, int timeLimit = defaultTimeLimit);

    struct Match {
        std::size_t begin; // UTF-8 byte offsets into the searched text
        std::size_t end;
        std::vector<std::optional<std::string>> groups; // 1-based groups at index 0..n-1; absent when not taking part
    };

    struct Outcome {
        std::vector<Match> matches;
        bool timedOut = false;
    };

    // All non-overlapping matches, or the first one with `firstOnly`.
    Outcome matches(std::string_view text, bool firstOnly = false) const;

    // Every match replaced by `replacement` taken literally; nothing when the
    // time ran out.
    std::optional<std::string> replacingAll(std::string_view text, std::string_view replacement) const;

    // The pattern text that matches `literal` exactly.
    static std::string escaped(std::string_view literal);

private:
    explicit IcuRegex(std::shared_ptr<const icu::RegexPattern> pattern, int timeLimit);

    std::shared_ptr<const icu::RegexPattern> pattern_;
    int timeLimit_;
};

} // namespace varek::foundation
