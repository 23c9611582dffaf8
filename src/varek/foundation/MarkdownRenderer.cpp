#include "varek/foundation/MarkdownRenderer.h"

#include "varek/foundation/UnicodeText.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace varek::foundation {

namespace {

constexpr std::size_t maximumLanguageLength = 32;
constexpr std::size_t maximumOrderedDigits = 9;

bool isBlank(std::string_view line) {
    return trimmingWhitespaceAndNewlines(line).empty();
}

bool isIndentedCodeLine(std::string_view line) {
    return line.starts_with("    ") || line.starts_with('\t');
}

std::string trimmingSpacesAndTabs(std::string_view text) {
    return trimmingWhitespace(text);
}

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

std::string renderLine(std::string_view text) {
    return MarkdownRenderer::renderInline(text, {}, 0);
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += pieces[i];
    }
    return out;
}

bool isClosingFence(std::string_view line, const MarkdownRenderer::Fence& fence) {
    const std::string trimmed = trimmingSpacesAndTabs(line);
    return !trimmed.empty() && trimmed.size() >= fence.length &&
           std::all_of(trimmed.begin(), trimmed.end(), [&](char c) { return c == fence.marker; });
}

} // namespace

std::optional<MarkdownRenderer::Fence> MarkdownRenderer::parseFence(std::string_view line) {
    std::size_t offset = 0;
    while (offset < line.size()) {
        std::size_t next = offset;
        if (!isWhitespaceOrNewline(nextScalar(line, next))) {
            break;
        }
        offset = next;
    }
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
    const std::string info = trimmingSpacesAndTabs(line.substr(offset));
    if (!info.empty() && info.size() <= maximumLanguageLength &&
        std::all_of(info.begin(), info.end(), isLanguageCharacter)) {
        fence.language = info;
    }
    return fence;
}

std::optional<MarkdownRenderer::Heading> MarkdownRenderer::parseHeading(std::string_view line) {
    int level = 0;
    while (static_cast<std::size_t>(level) < line.size() && line[static_cast<std::size_t>(level)] == '#') {
        ++level;
    }
    if (level < 1 || level > 6 || static_cast<std::size_t>(level) >= line.size()) {
        return std::nullopt;
    }
    std::size_t offset = static_cast<std::size_t>(level);
    if (!isWhitespaceOrNewline(nextScalar(line, offset))) {
        return std::nullopt;
    }
    return Heading{level, trimmingSpacesAndTabs(line.substr(static_cast<std::size_t>(level)))};
}

bool MarkdownRenderer::isHorizontalRule(std::string_view line) {
    std::size_t count = 0;
    char first = 0;
    for (std::size_t offset = 0; offset < line.size();) {
        const std::size_t start = offset;
        const UChar32 scalar = nextScalar(line, offset);
        if (isWhitespaceOrNewline(scalar)) {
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
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] != '>') {
        return std::nullopt;
    }
    auto content = line.substr(start + 1);
    if (content.starts_with(' ')) {
        content.remove_prefix(1);
    }
    return std::string(content);
}

std::optional<MarkdownRenderer::ListItem> MarkdownRenderer::listItem(std::string_view line) {
    if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+')) {
        std::size_t offset = 1;
        if (isWhitespaceOrNewline(nextScalar(line, offset))) {
            return ListItem{ListKind::unordered, trimmingSpacesAndTabs(line.substr(offset))};
        }
        return std::nullopt;
    }
    std::size_t offset = 0;
    std::size_t digits = 0;
    while (offset < line.size()) {
        std::size_t next = offset;
        const UChar32 scalar = nextScalar(line, next);
        if ((U_GET_GC_MASK(scalar) & U_GC_N_MASK) == 0) {
            break;
        }
        ++digits;
        offset = next;
    }
    if (digits < 1 || digits > maximumOrderedDigits || offset >= line.size() || line[offset] != '.') {
        return std::nullopt;
    }
    ++offset;
    if (offset >= line.size() || !isWhitespaceOrNewline(nextScalar(line, offset))) {
        return std::nullopt;
    }
    return ListItem{ListKind::ordered, trimmingSpacesAndTabs(line.substr(offset))};
}

bool MarkdownRenderer::startsBlock(std::string_view line) {
    return parseFence(line) || isIndentedCodeLine(line) || parseHeading(line) || isHorizontalRule(line) ||
           quoteContent(line) || listItem(line);
}

std::string MarkdownRenderer::render(std::string_view markdown) {
    const auto lines = splitLines(markdown);
    std::vector<std::string> blocks;
    std::size_t index = 0;
    while (index < lines.size()) {
        const std::string_view line = lines[index];
        if (isBlank(line)) {
            ++index;
        } else if (const auto fence = parseFence(line)) {
            std::vector<std::string> code;
            ++index;
            while (index < lines.size() && !isClosingFence(lines[index], *fence)) {
                code.push_back(escapeHTML(lines[index++]));
            }
            ++index; // past the closing line, or past the end
            std::string html = "<pre><code";
            if (fence->language) {
                html += " class=\"language-" + escapeHTML(*fence->language) + "\"";
            }
            blocks.push_back(html + ">" + joined(code, "\n") + "</code></pre>");
        } else if (isIndentedCodeLine(line)) {
            std::vector<std::string> code;
            for (; index < lines.size(); ++index) {
                const std::string_view candidate = lines[index];
                if (candidate.starts_with("    ")) {
                    code.emplace_back(candidate.substr(4));
                } else if (candidate.starts_with('\t')) {
                    code.emplace_back(candidate.substr(1));
                } else if (isBlank(candidate)) {
                    code.emplace_back();
                } else {
                    break;
                }
            }
            while (!code.empty() && code.back().empty()) {
                code.pop_back();
            }
            for (auto& codeLine : code) {
                codeLine = escapeHTML(codeLine);
            }
            blocks.push_back("<pre><code>" + joined(code, "\n") + "</code></pre>");
        } else if (const auto heading = parseHeading(line)) {
            const auto level = std::to_string(heading->level);
            blocks.push_back("<h" + level + ">" + renderLine(heading->text) + "</h" + level + ">");
            ++index;
        } else if (isHorizontalRule(line)) {
            blocks.emplace_back("<hr>");
            ++index;
        } else if (quoteContent(line)) {
            std::vector<std::string> quoted;
            for (std::optional<std::string> content; index < lines.size() && (content = quoteContent(lines[index]));
                 ++index) {
                quoted.push_back(renderLine(*content));
            }
            blocks.push_back("<blockquote>" + joined(quoted, "<br>\n") + "</blockquote>");
        } else if (const auto first = listItem(line)) {
            const bool ordered = first->kind == ListKind::ordered;
            std::string html = ordered ? "<ol>" : "<ul>";
            for (std::optional<ListItem> item; index < lines.size() && (item = listItem(lines[index])) &&
                                               item->kind == first->kind;
                 ++index) {
                html += "<li>" + renderLine(item->text) + "</li>";
            }
            blocks.push_back(html + (ordered ? "</ol>" : "</ul>"));
        } else {
            std::vector<std::string> paragraph{renderLine(line)};
            for (++index; index < lines.size() && !isBlank(lines[index]) && !startsBlock(lines[index]); ++index) {
                paragraph.push_back(renderLine(lines[index]));
            }
            blocks.push_back("<p>" + joined(paragraph, "<br>\n") + "</p>");
        }
    }
    return joined(blocks, "\n\n");
}

} // namespace varek::foundation
