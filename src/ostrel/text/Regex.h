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

class Regex {
public:
    enum Option : unsigned {
        caseInsensitive = 1u << 0,
        allowCommentsAndWhitespace = 1u << 1,
    };

    // Time limit of one match, in ICU's steps (roughly milliseconds).
    static constexpr int timeLimit = 500;

    // Nothing when the pattern does not compile.
    static std::optional<Regex> compile(std::string_view pattern, unsigned options = 0);

    std::optional<RegexMatch> search(std::string_view text, std::size_t from = 0) const;
    std::vector<RegexMatch> searchAll(std::string_view text) const;
    // Replaces every match by `replacement`, taken literally.
    std::string replacingMatches(std::string_view text, std::string_view replacement) const;

private:
    struct Compiled;
    explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

} // namespace ostrel::text
