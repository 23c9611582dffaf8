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

namespace {

// Elements whose content a reader never shows as text (scripts stay off).
constexpr std::array hiddenContentElements{"script", "style", "title", "template"};
// Elements that start a line of their own where they open and where they end.
constexpr std::array lineElements{"address", "article",    "aside",  "blockquote", "caption", "dd",  "div", "dl", "dt",
                                  "figure",  "figcaption", "footer", "form",       "h1",      "h2",  "h3",  "h4", "h5",
                                  "h6",      "header",     "hr",     "li",         "main",    "nav", "ol",  "p",  "pre",
                                  "section", "table",      "td",     "th",         "tr",      "ul"};

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The position just past the ">" that ends the tag whose name ends at
// `from`; a quoted attribute value may hold a ">". The end of the text when
// the tag never closes.
std::size_t endOfTag(std::string_view html, std::size_t from) {
    char previous = 0;
    for (std::size_t i = from; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '>') {
            return i + 1;
        }
        if ((c == '"' || c == '\'') && previous == '=') {
            const auto close = html.find(c, i + 1);
            if (close == std::string_view::npos) {
                return html.size();
            }
            i = close;
        }
        if (!isTagSpace(c)) {
            previous = c;
        }
    }
    return html.size();
}

// Where the end tag "</name" of a script-like element begins, or the end of
// the text: such content runs to its own end tag whatever it holds.
std::size_t endOfRawText(std::string_view html, std::size_t from, std::string_view name) {
    for (auto at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
        const std::size_t after = at + 2 + name.size();
        if (after <= html.size() && asciiLowercased(html.substr(at + 2, name.size())) == name &&
            (after == html.size() || isTagSpace(html[after]) || html[after] == '/' || html[after] == '>')) {
            return at;
        }
    }
    return html.size();
}

} // namespace

// One pass over the markup as a browser tokenizes it, so no pattern can run
// out of time on a large newsletter and a "<" that opens no tag stays text.
std::string stripHTMLToPlainText(std::string_view html) {
    std::string out;
    out.reserve(html.size() / 2);
    const auto lineBreak = [&](bool always) {
        if (always || (!out.empty() && out.back() != '\n')) {
            out += '\n';
        }
    };
    std::size_t text = 0; // where the pending run of text starts
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        std::size_t next = 0;
        const bool closing = at + 1 < html.size() && html[at + 1] == '/';
        const std::size_t nameStart = at + 1 + (closing ? 1 : 0);
        if (html.substr(at, 4) == "<!--") {
            const auto end = html.find("-->", at + 4);
            next = html.substr(at, 5) == "<!-->"    ? at + 5
                   : html.substr(at, 6) == "<!--->" ? at + 6
                   : end == std::string_view::npos  ? html.size()
                                                    : end + 3;
        } else if (nameStart < html.size() && isASCIILetter(html[nameStart])) {
            std::size_t nameEnd = nameStart;
            while (nameEnd < html.size() && !isTagSpace(html[nameEnd]) && html[nameEnd] != '/' &&
                   html[nameEnd] != '>') {
                ++nameEnd;
            }
            const std::string name = asciiLowercased(html.substr(nameStart, nameEnd - nameStart));
            next = endOfTag(html, nameEnd);
            out += decodeHTMLCharacterReferences(html.substr(text, at - text));
            if (!closing && contains(hiddenContentElements, name)) {
                next = endOfRawText(html, next, name);
            } else if (name == "br") {
                lineBreak(true);
            } else if (contains(lineElements, name)) {
                lineBreak(false);
            }
            text = at = next;
            continue;
        } else if (at + 1 < html.size() && (closing || html[at + 1] == '!' || html[at + 1] == '?')) {
            // "</3", "<!DOCTYPE", "<?xml": dropped up to their ">".
            const auto end = html.find('>', at + 1);
            next = end == std::string_view::npos ? html.size() : end + 1;
        } else {
            ++at; // a "<" that opens nothing is text
            continue;
        }
        out += decodeHTMLCharacterReferences(html.substr(text, at - text));
        text = at = next;
    }
    out += decodeHTMLCharacterReferences(html.substr(text));
    return out;
}

std::string normalizePlainTextNewlines(std::string_view text) {
    std::string out = replacingAll(unifiedLineFeeds(text), "\u00A0", " ");
    if (const IcuRegex* emptyLines = pattern("\n{3,}")) {
        out = emptyLines->replacingAll(out, "\n\n").value_or(out);
    }
    return trimmingNewlines(out);
}

} // namespace varek::foundation
