#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::foundation {

// Turns the Markdown a user writes in the compose window into a small, safe
// HTML fragment. Everything not recognised comes out escaped, link targets
// pass a strict check, and every call does a bounded amount of work per
// character (nesting depth and a step budget), so hostile input stays cheap.
// Stateless; nothing throws.
class MarkdownRenderer {
public:
    struct Fence {
        char marker = '`';
        std::size_t length = 0;
        std::optional<std::string> language;

        bool operator==(const Fence&) const = default;
    };

    enum class ListKind { ordered, unordered };

    struct ListItem {
        ListKind kind;
        std::string text;
    };

    struct Heading {
        int level;
        std::string text;
    };

    struct InlineOptions {
        bool links = true;
        bool images = true;
        bool bareLinks = true;
    };

    static constexpr int maximumDepth = 31;
    static constexpr std::size_t stepsPerCharacter = 8;

    static std::string render(std::string_view markdown);

    static std::optional<Fence> parseFence(std::string_view line);
    static std::optional<Heading> parseHeading(std::string_view line);
    static bool isHorizontalRule(std::string_view line);
    static std::optional<std::string> quoteContent(std::string_view line);
    static std::optional<ListItem> listItem(std::string_view line);
    static bool startsBlock(std::string_view line);

    static std::string renderInline(std::string_view text, InlineOptions options, int depth);
    static std::string escapeHTML(std::string_view text);
    static std::optional<std::string> sanitizedURL(std::string_view text, bool mailtoAllowed);
};

} // namespace varek::foundation
