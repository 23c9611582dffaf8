#include "varek/foundation/ComposedHTML.h"

#include "varek/foundation/HTMLCharacterReferences.h"
#include "varek/foundation/IcuRegex.h"
#include "varek/foundation/URLComponents.h"
#include "varek/foundation/UnicodeText.h"

#include <algorithm>
#include <array>

namespace varek::foundation {

namespace {

constexpr std::array removedElements{"script", "style", "iframe", "object",   "embed", "svg",
                                     "math",   "form",  "head",   "template", "video", "audio"};
constexpr std::array keptTags{"a",  "b",  "blockquote", "br",  "code", "del",    "div",    "em", "i",
                              "li", "ol", "p",          "pre", "s",    "strike", "strong", "u",  "ul"};
constexpr std::array flattenedContainers{"h1",         "h2",      "h3",     "h4",   "h5",    "h6",      "section",
                                         "article",    "header",  "footer", "main", "aside", "address", "figure",
                                         "figcaption", "caption", "dl",     "dt",   "dd"};
constexpr std::array allowedSchemes{"http", "https", "mailto"};

template <std::size_t N>
bool contains(const std::array<const char*, N>& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(), [&](const char* entry) { return name == entry; });
}

// The fixed patterns compile once; a null entry means the pattern was
// rejected and its step is skipped.
const IcuRegex* pattern(std::string_view text) {
    thread_local std::vector<std::pair<std::string, std::optional<IcuRegex>>> cache;
    for (const auto& [source, compiled] : cache) {
        if (source == text) {
            return compiled ? &*compiled : nullptr;
        }
    }
    cache.emplace_back(std::string(text), IcuRegex::compile(text));
    return cache.back().second ? &*cache.back().second : nullptr;
}

// The matches of "<[^>]*>" in order: from each "<" to the next ">".
std::vector<std::pair<std::size_t, std::size_t>> tagRanges(std::string_view html) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t open = html.find('<'); open != std::string_view::npos;) {
        const auto close = html.find('>', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        ranges.emplace_back(open, close + 1);
        open = html.find('<', close + 1);
    }
    return ranges;
}

} // namespace

std::string escapeHTMLAttribute(std::string_view value) {
    return replacingAll(replacingAll(replacingAll(replacingAll(value, "&", "&amp;"), "\"", "&quot;"), "<", "&lt;"), ">",
                        "&gt;");
}

std::string escapeTextAsHTML(std::string_view text) {
    std::string out = replacingAll(text, "&", "&amp;");
    out = replacingAll(out, "<", "&lt;");
    out = replacingAll(out, ">", "&gt;");
    return replacingAll(unifiedLineFeeds(out), "\n", "<br>\n");
}

bool isAllowedLinkURL(std::string_view text) {
    const auto components = URLComponents::parse(trimmingWhitespaceNewlinesAndControls(text));
    if (!components || !components->scheme) {
        return false;
    }
    const std::string scheme = asciiLowercased(*components->scheme);
    return contains(allowedSchemes, scheme);
}

std::optional<std::string> htmlAttributeValue(std::string_view name, std::string_view tag) {
    const auto regex =
        IcuRegex::compile("(?is)\\b" + IcuRegex::escaped(name) + "\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))");
    if (!regex) {
        return std::nullopt;
    }
    const auto found = regex->matches(tag, true);
    if (found.matches.empty()) {
        return std::nullopt;
    }
    for (const auto& group : found.matches.front().groups) {
        if (group) {
            return decodeHTMLCharacterReferences(*group, true);
        }
    }
    return std::nullopt;
}

std::string normalizeHTMLTag(std::string_view tag, bool flattenBlockStructure, std::vector<int>& cellStack) {
    const IcuRegex* tagName = pattern("^<\\s*(/?)\\s*([A-Za-z0-9]+)");
    if (!tagName) {
        return {};
    }
    const auto found = tagName->matches(tag, true);
    if (found.matches.empty()) {
        return {};
    }
    const auto& groups = found.matches.front().groups;
    const bool closing = groups[0] && !groups[0]->empty();
    const std::string name = asciiLowercased(groups[1].value_or(""));

    if (flattenBlockStructure) {
        if (name == "table") {
            if (!closing) {
                cellStack.push_back(0);
                return "<div>";
            }
            if (!cellStack.empty()) {
                cellStack.pop_back();
            }
            return "</div>";
        }
        if (name == "tr") {
            if (!closing && !cellStack.empty()) {
                cellStack.back() = 0;
            }
            return closing ? "</div>" : "<div>";
        }
        if (name == "td" || name == "th") {
            if (closing) {
                return {};
            }
            if (cellStack.empty()) {
                cellStack.push_back(0);
            }
            return cellStack.back()++ == 0 ? "" : " | ";
        }
        if (contains(flattenedContainers, name)) {
            return closing ? "</div>" : "<div>";
        }
        if (name == "hr") {
            return closing ? "" : "<br>";
        }
    }
    if (!contains(keptTags, name)) {
        return {};
    }
    if (closing) {
        return name == "br" ? "" : "</" + name + ">";
    }
    if (name == "br") {
        return "<br>";
    }
    if (name == "a") {
        const auto href = htmlAttributeValue("href", tag);
        if (!href || !isAllowedLinkURL(*href)) {
            return "<a>";
        }
        return "<a href=\"" + escapeHTMLAttribute(*href) + "\">";
    }
    return "<" + name + ">";
}

std::string normalizeComposedHTML(std::string_view html, bool flattenBlockStructure) {
    if (html.empty()) {
        return {};
    }
    // A pattern that runs out of time leaves no safe partial result: the
    // whole input is then shown as text.
    std::string text(html);
    if (const IcuRegex* comments = pattern("(?is)<!--.*?-->")) {
        const auto stripped = comments->replacingAll(text, "");
        if (!stripped) {
            return escapeTextAsHTML(html);
        }
        text = *stripped;
    }
    for (const char* element : removedElements) {
        const std::string name = IcuRegex::escaped(element);
        if (const IcuRegex* removal = pattern("(?is)<" + name + "\\b[^>]*>.*?</" + name + "\\s*>")) {
            const auto stripped = removal->replacingAll(text, "");
            if (!stripped) {
                return escapeTextAsHTML(html);
            }
            text = *stripped;
        }
    }
    std::string out;
    out.reserve(text.size());
    std::vector<int> cellStack;
    std::size_t position = 0;
    for (const auto& [begin, end] : tagRanges(text)) {
        out.append(text, position, begin - position);
        out += normalizeHTMLTag(std::string_view(text).substr(begin, end - begin), flattenBlockStructure, cellStack);
        position = end;
    }
    // What follows the last ">" may open a tag that never closes; left raw,
    // whatever is appended next (a signature, a quote) would complete it.
    out += replacingAll(std::string_view(text).substr(position), "<", "&lt;");
    return out;
}

std::string htmlBodyFromComposedText(std::string_view text, bool mayContainMarkup) {
    if (mayContainMarkup) {
        if (const IcuRegex* markup = pattern("</?[A-Za-z][^>]*>")) {
            const auto found = markup->matches(text, true);
            if (!found.matches.empty()) {
                return normalizeComposedHTML(text, false);
            }
        }
    }
    return text.empty() ? std::string() : escapeTextAsHTML(text);
}

std::string stripHTMLToPlainText(std::string_view html) {
    std::string text(html);
    const std::pair<const char*, const char*> steps[] = {
        {"(?i)<br\\s*/?>", "\n"},
        {"(?i)</(?:p|div|li|blockquote|pre|ul|ol)>", "\n"},
        {"<[^>]+>", ""},
    };
    for (const auto& [source, replacement] : steps) {
        if (const IcuRegex* regex = pattern(source)) {
            text = regex->replacingAll(text, replacement).value_or(text);
        }
    }
    return decodeHTMLCharacterReferences(text);
}

std::string normalizePlainTextNewlines(std::string_view text) {
    std::string out = replacingAll(unifiedLineFeeds(text), "\u00A0", " ");
    if (const IcuRegex* emptyLines = pattern("\n{3,}")) {
        out = emptyLines->replacingAll(out, "\n\n").value_or(out);
    }
    return trimmingNewlines(out);
}

} // namespace varek::foundation
