#pragma once

// ICU regular expressions over UTF-8 text. Every match runs under a time
// limit, so a pattern built from outside text cannot stall a caller; a match
// that runs out of time counts as no match.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::text {

struct RegexMatch {
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool matched = false;
    };
    // Byte ranges into the searched text; index 0 is the whole match.
    std::vector<Range> groups;

    std::size_t begin() const { return groups[0].begin; }
    std::size_t end() const { return groups[0].end; }
    bool matched(std::size_t group) const { return group < groups.size() && groups[group].matched; }
    std::string_view group(std::string_view text, std::size_t index) const;
};

// Every match of one scan; `complete` is false when the time ran out or the
// text is not UTF-8, and the matches are then no answer to rely on.
struct RegexScan {
    std::vector<RegexMatch> matches;
    bool complete = true;
};

class Regex {
public:
    enum Option : unsigned {
        caseInsensitive = 1u << 0,
        allowCommentsAndWhitespace = 1u << 1,
    };

    // Time limit of one match, in ICU's steps (roughly milliseconds).
    static constexpr int timeLimit = 500;

    // Nothing when the pattern does not compile.
    static std::optional<Regex> compile(std::string_view pattern, unsigned options = 0, int limit = timeLimit);

    // All non-overlapping matches, or the first one with `firstOnly`.
    RegexScan scan(std::string_view text, bool firstOnly = false) const;

    std::optional<RegexMatch> search(std::string_view text, std::size_t from = 0) const;
    std::vector<RegexMatch> searchAll(std::string_view text) const;
    // Replaces every match by `replacement`, taken literally; the text as it
    // is when the scan is not complete.
    std::string replacingMatches(std::string_view text, std::string_view replacement) const;
    // The same, but nothing when the scan is not complete.
    std::optional<std::string> replacingAll(std::string_view text, std::string_view replacement) const;

    // The pattern text that matches `literal` exactly.
    static std::string escaped(std::string_view literal);

private:
    struct Compiled;
    explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

} // namespace ostrel::text
