#pragma once

#include "ostrel/text/Regex.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::foundation {

// An ICU regular expression over UTF-8 text with a bounded running time, in
// the shape the application's text builders use: group texts rather than
// ranges, and a flag instead of an empty answer when the time runs out. The
// engine is ostrel's text::Regex. Patterns use ICU's dialect (inline flags
// such as "(?is)"). Copyable; immutable once built.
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

    // `timedOut` also when the text is not UTF-8: either way the matches
    // are no answer to rely on.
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
    static std::string escaped(std::string_view literal) { return ostrel::text::Regex::escaped(literal); }

private:
    explicit IcuRegex(ostrel::text::Regex regex) : regex_(std::move(regex)) {}

    ostrel::text::Regex regex_;
};

} // namespace varek::foundation
