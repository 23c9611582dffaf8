#include "varek/foundation/MarkdownRenderer.h"

#include "varek/foundation/MarkdownRendererText.h"
#include "varek/foundation/UnicodeText.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace varek::foundation {

using detail::appendEscapedHTML;
using detail::isMarkdownWhitespace;
using detail::nextMarkdownScalar;
using detail::trimmedSpacesAndTabs;

namespace {

constexpr std::size_t maximumLanguageLength = 32;
constexpr std::size_t maximumOrderedDigits = 9;

bool isBlank(std::string_view line) {
    for (std::size_t offset = 0; offset < line.size();) {
        if (!isMarkdownWhitespace(nextMarkdownScalar(line, offset))) {
            return false;
        }
    }
    return true;
}

bool isIndentedCodeLine(std::string_view line) { return line.starts_with("    ") || line.starts_with('\t'); }

// A line feed ends a line unless a carriage return stands right before it:
// the pair is one user-perceived character.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && !(i > 0 && text[i - 1] == '\r')) {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    lines.push_back(text.substr(start));
    return lines;
}

bool isLanguageCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
           c == '-';
}

void appendLine(std::string& out, std::string_view text) { detail::appendInlineMarkdown(out, text, {}, 0); }

bool isClosingFence(std::string_view line, const MarkdownRenderer::Fence& fence) {
    const std::string_view trimmed = trimmedSpacesAndTabs(line);
    return !trimmed.empty() && trimmed.size() >= fence.length &&
           std::all_of(trimmed.begin(), trimmed.end(), [&](char c) { return c == fence.marker; });
}

// The views behind the public parsers, so that the block loop copies nothing.
struct HeadingView {
    int level;
    std::string_view text;
};

std::optional<HeadingView> headingView(std::string_view line) {
    int level = 0;
    while (static_cast<std::size_t>(level) < line.size() && line[static_cast<std::size_t>(level)] == '#') {
        ++level;
    }
    if (level < 1 || level > 6 || static_cast<std::size_t>(level) >= line.size()) {
        return std::nullopt;
    }
    std::size_t offset = static_cast<std::size_t>(level);
    if (!isMarkdownWhitespace(nextMarkdownScalar(line, offset))) {
        return std::nullopt;
    }
    return HeadingView{level, trimmedSpacesAndTabs(line.substr(static_cast<std::size_t>(level)))};
}

std::optional<std::string_view> quoteView(std::string_view line) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] != '>') {
        return std::nullopt;
    }
    auto content = line.substr(start + 1);
    if (content.starts_with(' ')) {
        content.remove_prefix(1);
    }
    return content;
}

struct ListItemView {
    MarkdownRenderer::ListKind kind;
    std::string_view text;
};

std::optional<ListItemView> listItemView(std::string_view line) {
    if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+')) {
        std::size_t offset = 1;
        if (isMarkdownWhitespace(nextMarkdownScalar(line, offset))) {
            return ListItemView{MarkdownRenderer::ListKind::unordered, trimmedSpacesAndTabs(line.substr(offset))};
        }
        return std::nullopt;
    }
    std::size_t offset = 0;
    std::size_t digits = 0;
    while (offset < line.size()) {
        std::size_t next = offset;
        const UChar32 scalar = nextMarkdownScalar(line, next);
        const bool number =
            scalar < 0x80 ? (scalar >= '0' && scalar <= '9') : (U_GET_GC_MASK(scalar) & U_GC_N_MASK) != 0;
        if (!number) {
            break;
        }
        ++digits;
        offset = next;
    }
    if (digits < 1 || digits > maximumOrderedDigits || offset >= line.size() || line[offset] != '.') {
        return std::nullopt;
    }
    ++offset;
    if (offset >= line.size() || !isMarkdownWhitespace(nextMarkdownScalar(line, offset))) {
        return std::nullopt;
    }
    return ListItemView{MarkdownRenderer::ListKind::ordered, trimmedSpacesAndTabs(line.substr(offset))};
}

} // namespace

std::optional<MarkdownRenderer::Fence> MarkdownRenderer::parseFence(std::string_view line) {
    std::size_t offset = detail::leadingLength(line, isMarkdownWhitespace);
    if (offset >= line.size() || (line[offset] != '`' && line[offset] != '~')) {
        return std::nullopt;
    }
    Fence fence;
    fence.marker = line[offset];
    while (offset < line.size() && line[offset] == fence.marker) {
        ++fence.length;
        ++offset;
    }
    if (fence.length < 3) {
        return std::nullopt;
    }
    const std::string_view info = trimmedSpacesAndTabs(line.substr(offset));
    if (!info.empty() && info.size() <= maximumLanguageLength &&
        std::all_of(info.begin(), info.end(), isLanguageCharacter)) {
        fence.language = std::string(info);
    }
    return fence;
}

std::optional<MarkdownRenderer::Heading> MarkdownRenderer::parseHeading(std::string_view line) {
    const auto heading = headingView(line);
    if (!heading) {
        return std::nullopt;
    }
    return Heading{heading->level, std::string(heading->text)};
}

bool MarkdownRenderer::isHorizontalRule(std::string_view line) {
    std::size_t count = 0;
    char first = 0;
    for (std::size_t offset = 0; offset < line.size();) {
        const std::size_t start = offset;
        const UChar32 scalar = nextMarkdownScalar(line, offset);
        if (isMarkdownWhitespace(scalar)) {
            continue;
        }
        if (offset - start != 1) {
            return false;
        }
        const char c = line[start];
        if (count == 0) {
            if (c != '-' && c != '*' && c != '_') {
                return false;
            }
            first = c;
        } else if (c != first) {
            return false;
        }
        ++count;
    }
    return count >= 3;
}

std::optional<std::string> MarkdownRenderer::quoteContent(std::string_view line) {
    const auto content = quoteView(line);
    if (!content) {
        return std::nullopt;
    }
    return std::string(*content);
}

std::optional<MarkdownRenderer::ListItem> MarkdownRenderer::listItem(std::string_view line) {
    const auto item = listItemView(line);
    if (!item) {
        return std::nullopt;
    }
    return ListItem{item->kind, std::string(item->text)};
}

bool MarkdownRenderer::startsBlock(std::string_view line) {
    return parseFence(line) || isIndentedCodeLine(line) || headingView(line) || isHorizontalRule(line) ||
           quoteView(line) || listItemView(line);
}

std::string MarkdownRenderer::render(std::string_view markdown) {
    const auto lines = splitLines(markdown);
    std::string out;
    out.reserve(markdown.size() + markdown.size() / 4);
    // Blocks are separated by one blank line.
    const auto beginBlock = [&out] {
        if (!out.empty()) {
            out += "\n\n";
        }
    };
    std::size_t index = 0;
    while (index < lines.size()) {
        const std::string_view line = lines[index];
        if (isBlank(line)) {
            ++index;
        } else if (const auto fence = parseFence(line)) {
            beginBlock();
            out += "<pre><code";
            if (fence->language) {
                out += " class=\"language-";
                appendEscapedHTML(out, *fence->language);
                out += '"';
            }
            out += '>';
            ++index;
            for (bool first = true; index < lines.size() && !isClosingFence(lines[index], *fence); first = false) {
                if (!first) {
                    out += '\n';
                }
                appendEscapedHTML(out, lines[index++]);
            }
            ++index; // past the closing line, or past the end
            out += "</code></pre>";
        } else if (isIndentedCodeLine(line)) {
            std::vector<std::string_view> code;
            for (; index < lines.size(); ++index) {
                const std::string_view candidate = lines[index];
                if (candidate.starts_with("    ")) {
                    code.push_back(candidate.substr(4));
                } else if (candidate.starts_with('\t')) {
                    code.push_back(candidate.substr(1));
                } else if (isBlank(candidate)) {
                    code.emplace_back();
                } else {
                    break;
                }
            }
            while (!code.empty() && code.back().empty()) {
                code.pop_back();
            }
            beginBlock();
            out += "<pre><code>";
            for (std::size_t i = 0; i < code.size(); ++i) {
                if (i > 0) {
                    out += '\n';
                }
                appendEscapedHTML(out, code[i]);
            }
            out += "</code></pre>";
        } else if (const auto heading = headingView(line)) {
            const auto level = std::to_string(heading->level);
            beginBlock();
            out += "<h" + level + ">";
            appendLine(out, heading->text);
            out += "</h" + level + ">";
            ++index;
        } else if (isHorizontalRule(line)) {
            beginBlock();
            out += "<hr>";
            ++index;
        } else if (quoteView(line)) {
            beginBlock();
            out += "<blockquote>";
            bool first = true;
            for (std::optional<std::string_view> content; index < lines.size() && (content = quoteView(lines[index]));
                 ++index, first = false) {
                if (!first) {
                    out += "<br>\n";
                }
                appendLine(out, *content);
            }
            out += "</blockquote>";
        } else if (const auto firstItem = listItemView(line)) {
            const bool ordered = firstItem->kind == ListKind::ordered;
            beginBlock();
            out += ordered ? "<ol>" : "<ul>";
            for (std::optional<ListItemView> item;
                 index < lines.size() && (item = listItemView(lines[index])) && item->kind == firstItem->kind;
                 ++index) {
                out += "<li>";
                appendLine(out, item->text);
                out += "</li>";
            }
            out += ordered ? "</ol>" : "</ul>";
        } else {
            beginBlock();
            out += "<p>";
            appendLine(out, line);
            for (++index; index < lines.size() && !isBlank(lines[index]) && !startsBlock(lines[index]); ++index) {
                out += "<br>\n";
                appendLine(out, lines[index]);
            }
            out += "</p>";
        }
    }
    return out;
}

} // namespace varek::foundation
