// The inline half of MarkdownRenderer: spans inside one line of a block.
#include "varek/foundation/MarkdownRenderer.h"
#include "varek/foundation/MarkdownRendererText.h"
#include "varek/foundation/URLComponents.h"
#include "varek/foundation/UnicodeText.h"

#include <algorithm>

namespace varek::foundation {

using detail::appendEscapedHTML;

namespace {

bool isASCII(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Whether `text` starts with `prefix` (ASCII, lowercase) in any case.
bool startsWithInAnyCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char c) {
               return p == ((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
           });
}

// Whether a URL candidate is free of control characters, white space and the
// characters that could end an attribute or start markup.
bool isPlainURLText(std::string_view text) {
    static constexpr std::string_view rejected = "\"'<>\\`";
    for (std::size_t offset = 0; offset < text.size();) {
        const char c = text[offset];
        if (isASCII(c)) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ' ' ||
                rejected.find(c) != std::string_view::npos) {
                return false;
            }
            ++offset;
            continue;
        }
        const UChar32 scalar = nextScalar(text, offset);
        if (isControlCharacter(scalar) || isWhitespaceOrNewline(scalar)) {
            return false;
        }
    }
    return true;
}

// Byte offsets of the user-perceived characters of `text` (as
// graphemeBoundaries() gives them), asking ICU only about the stretches that
// need it. Between two ASCII characters there is always a boundary, but for
// CR LF. Next to anything else there may be none (a combining mark joins the
// character before it, a prepended mark the one after it), so each stretch of
// non-ASCII goes to ICU with the ASCII character on either side of it; where
// that neighbour touches further non-ASCII, the stretch grows to take that in
// too.
std::vector<std::size_t> characterBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds;
    bounds.reserve(text.size() + 1);
    bounds.push_back(0);
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (isASCII(text[i]) && (i + 1 == n || isASCII(text[i + 1]))) {
            i += text[i] == '\r' && i + 1 < n && text[i + 1] == '\n' ? 2 : 1;
            bounds.push_back(i);
            continue;
        }
        std::size_t end = isASCII(text[i]) ? i + 1 : i;
        for (;;) {
            while (end < n && !isASCII(text[end])) {
                ++end;
            }
            if (end < n) {
                ++end;
            }
            if (end >= n || isASCII(text[end])) {
                break;
            }
        }
        if (end < n && text[end - 1] == '\r' && text[end] == '\n') {
            ++end;
        }
        const auto stretch = graphemeBoundaries(text.substr(i, end - i));
        for (std::size_t k = 1; k < stretch.size(); ++k) {
            bounds.push_back(i + stretch[k]);
        }
        i = end;
    }
    return bounds;
}

// A line as user-perceived characters over the original bytes. A line of
// ASCII without CR LF, the common case, has one character per byte and needs
// no table of boundaries.
class Characters {
public:
    explicit Characters(std::string_view text) : text_(text) {
        if (!std::all_of(text.begin(), text.end(), isASCII) || text.find("\r\n") != std::string_view::npos) {
            bounds_ = characterBoundaries(text);
        }
        size_ = bounds_.empty() ? text.size() : bounds_.size() - 1;
    }

    std::size_t size() const { return size_; }
    std::string_view at(std::size_t i) const { return text_.substr(start(i), start(i + 1) - start(i)); }
    std::string_view range(std::size_t from, std::size_t to) const {
        return text_.substr(start(from), start(to) - start(from));
    }
    bool is(std::size_t i, char c) const {
        if (bounds_.empty()) {
            return i < size_ && text_[i] == c;
        }
        return i < size_ && bounds_[i + 1] - bounds_[i] == 1 && text_[bounds_[i]] == c;
    }
    bool runOf(std::size_t i, char c, std::size_t length) const {
        for (std::size_t k = 0; k < length; ++k) {
            if (!is(i + k, c)) {
                return false;
            }
        }
        return true;
    }
    // Whether character i can start nothing (no escape, span, link or
    // emphasis), so that it only needs escaping.
    bool isPlain(std::size_t i) const {
        if (!bounds_.empty() && bounds_[i + 1] - bounds_[i] != 1) {
            return true;
        }
        switch (text_[start(i)]) {
        case '\\':
        case '`':
        case '!':
        case '[':
        case '*':
        case '_':
        case '~':
        case 'h':
        case 'H': return false;
        default: return true;
        }
    }
    UChar32 firstScalar(std::size_t i) const {
        std::size_t offset = start(i);
        return detail::nextMarkdownScalar(text_, offset);
    }
    bool isWordCharacter(std::size_t i) const { return is(i, '_') || detail::isMarkdownLetterOrNumber(firstScalar(i)); }
    bool isWhitespace(std::size_t i) const { return detail::isMarkdownWhitespace(firstScalar(i)); }
    // Whether the text from character i on starts with `prefix` (ASCII,
    // lowercase) in any case.
    bool startsWithIgnoringCase(std::size_t i, std::string_view prefix) const {
        return startsWithInAnyCase(text_.substr(start(i)), prefix);
    }

private:
    // Byte offset of character i; i may be size().
    std::size_t start(std::size_t i) const { return bounds_.empty() ? i : bounds_[i]; }

    std::string_view text_;
    // Empty when every character is one byte.
    std::vector<std::size_t> bounds_;
    std::size_t size_ = 0;
};

// Steps left for one renderInline call; every search pays from it.
struct Budget {
    std::size_t steps;

    bool spend(std::size_t cost) {
        if (steps < cost) {
            steps = 0;
            return false;
        }
        steps -= cost;
        return true;
    }
};

bool isEscapable(std::string_view character) {
    static constexpr std::string_view escapable = "\\`*{}[]()#+-.!_>~";
    return character.size() == 1 && escapable.find(character.front()) != std::string_view::npos;
}

std::optional<std::size_t> findClosingDelimiter(const Characters& chars, std::size_t start, char delimiter,
                                                std::size_t length, Budget& budget) {
    for (std::size_t i = start; i < chars.size();) {
        if (!budget.spend(std::max<std::size_t>(length, 1))) {
            return std::nullopt;
        }
        if (chars.is(i, '\\') && i + 1 < chars.size()) {
            i += 2;
            continue;
        }
        if (chars.runOf(i, delimiter, length)) {
            return i;
        }
        ++i;
    }
    return std::nullopt;
}

struct LinkForm {
    std::string_view label;
    std::string_view destination;
    std::size_t end; // just past the ")"
};

std::optional<std::size_t> closingBracket(const Characters& chars, std::size_t start, char open, char close,
                                          Budget& budget) {
    int depth = 0;
    for (std::size_t i = start; i < chars.size();) {
        if (!budget.spend(1)) {
            return std::nullopt;
        }
        if (chars.is(i, '\\') && i + 1 < chars.size()) {
            i += 2;
            continue;
        }
        if (chars.is(i, open)) {
            ++depth;
        } else if (chars.is(i, close) && --depth == 0) {
            return i;
        }
        ++i;
    }
    return std::nullopt;
}

std::optional<LinkForm> parseLinkOrImage(const Characters& chars, std::size_t start, Budget& budget) {
    const auto labelEnd = closingBracket(chars, start, '[', ']', budget);
    if (!labelEnd || !chars.is(*labelEnd + 1, '(')) {
        return std::nullopt;
    }
    const auto destinationEnd = closingBracket(chars, *labelEnd + 1, '(', ')', budget);
    if (!destinationEnd) {
        return std::nullopt;
    }
    std::string_view destination = detail::trimmedWhitespace(chars.range(*labelEnd + 2, *destinationEnd));
    if (destination.size() > 1 && destination.front() == '<' && destination.back() == '>') {
        destination = destination.substr(1, destination.size() - 2);
    }
    return LinkForm{chars.range(start + 1, *labelEnd), destination, *destinationEnd + 1};
}

struct BareLink {
    std::string_view text;
    std::size_t end;
};

std::optional<BareLink> bareLink(const Characters& chars, std::size_t position, Budget& budget) {
    // Only an "h" can start a link; everything else is turned away before any
    // further test.
    if (!chars.is(position, 'h') && !chars.is(position, 'H')) {
        return std::nullopt;
    }
    if (!chars.startsWithIgnoringCase(position, "http://") && !chars.startsWithIgnoringCase(position, "https://")) {
        return std::nullopt;
    }
    if (position > 0 && chars.isWordCharacter(position - 1)) {
        return std::nullopt;
    }
    std::size_t end = position;
    // The scan pays from the budget too, so that a line of many rejected
    // links cannot make the work quadratic.
    while (end < chars.size() && !chars.isWhitespace(end) && !chars.is(end, '<') && !chars.is(end, '>') &&
           !chars.is(end, '"') && !chars.is(end, '\'')) {
        if (!budget.spend(1)) {
            return std::nullopt;
        }
        ++end;
    }
    static constexpr std::string_view trailing = ".,!?;:";
    while (end > position && chars.at(end - 1).size() == 1 &&
           trailing.find(chars.at(end - 1).front()) != std::string_view::npos) {
        --end;
    }
    static constexpr std::pair<char, char> pairs[] = {{'(', ')'}, {'[', ']'}, {'{', '}'}};
    int excess[3] = {0, 0, 0};
    for (std::size_t i = position; i < end; ++i) {
        for (int p = 0; p < 3; ++p) {
            excess[p] += chars.is(i, pairs[p].second) ? 1 : chars.is(i, pairs[p].first) ? -1 : 0;
        }
    }
    for (bool dropped = true; dropped && end > position;) {
        dropped = false;
        for (int p = 0; p < 3; ++p) {
            if (chars.is(end - 1, pairs[p].second) && excess[p] > 0) {
                --excess[p];
                --end;
                dropped = true;
                break;
            }
        }
    }
    if (end == position) {
        return std::nullopt;
    }
    auto url = MarkdownRenderer::sanitizedURL(chars.range(position, end), true);
    if (!url) {
        return std::nullopt;
    }
    if (!startsWithInAnyCase(*url, "http://") && !startsWithInAnyCase(*url, "https://")) {
        return std::nullopt;
    }
    return BareLink{chars.range(position, end), end};
}

struct Emphasis {
    char delimiter;
    std::size_t length;
    const char* element;
};

std::optional<Emphasis> emphasisAt(const Characters& chars, std::size_t i) {
    if (chars.is(i, '*')) {
        return chars.is(i + 1, '*') ? Emphasis{'*', 2, "strong"} : Emphasis{'*', 1, "em"};
    }
    if (chars.is(i, '_') && !(i > 0 && chars.isWordCharacter(i - 1))) {
        return chars.is(i + 1, '_') ? Emphasis{'_', 2, "strong"} : Emphasis{'_', 1, "em"};
    }
    if (chars.is(i, '~') && chars.is(i + 1, '~')) {
        return Emphasis{'~', 2, "del"};
    }
    return std::nullopt;
}

} // namespace

std::string MarkdownRenderer::escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    appendEscapedHTML(out, text);
    return out;
}

std::optional<std::string> MarkdownRenderer::sanitizedURL(std::string_view text, bool mailtoAllowed) {
    const std::string_view url = detail::trimmedWhitespace(text);
    if (url.empty() || !isPlainURLText(url)) {
        return std::nullopt;
    }
    // An encoded line break may hide behind further rounds of encoding. (With
    // no escape at all there is nothing to decode, and the text was checked.)
    std::string current(url.find('%') != std::string_view::npos ? url : std::string_view());
    for (int pass = 0; pass < 3 && !current.empty(); ++pass) {
        const std::string lower = asciiLowercased(current);
        if (lower.find("%00") != std::string::npos || lower.find("%0a") != std::string::npos ||
            lower.find("%0d") != std::string::npos) {
            return std::nullopt;
        }
        auto decoded = percentDecoded(current);
        if (!decoded || *decoded == current) {
            break;
        }
        current = std::move(*decoded);
    }
    if (current.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
        return std::nullopt;
    }
    const auto components = URLComponents::parse(url);
    if (!components || !components->scheme) {
        return std::nullopt;
    }
    const std::string scheme = asciiLowercased(*components->scheme);
    if (scheme == "http" || scheme == "https") {
        if (components->user || components->password || !components->host || components->host->empty()) {
            return std::nullopt;
        }
        return std::string(url);
    }
    if (scheme == "mailto" && mailtoAllowed && !components->path.empty()) {
        return std::string(url);
    }
    return std::nullopt;
}

std::string MarkdownRenderer::renderInline(std::string_view text, InlineOptions options, int depth) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    detail::appendInlineMarkdown(out, text, options, depth);
    return out;
}

void detail::appendInlineMarkdown(std::string& out, std::string_view text, MarkdownRenderer::InlineOptions options,
                                  int depth) {
    if (depth > MarkdownRenderer::maximumDepth) {
        appendEscapedHTML(out, text);
        return;
    }
    const Characters chars(text);
    Budget budget{MarkdownRenderer::stepsPerCharacter * chars.size()};
    std::size_t position = 0;
    while (position < chars.size()) {
        // A run of plain characters costs a step each, as one by one, and
        // comes out escaped all at once.
        std::size_t plainEnd = position;
        while (plainEnd < chars.size() && chars.isPlain(plainEnd)) {
            ++plainEnd;
        }
        if (plainEnd > position) {
            if (!budget.spend(plainEnd - position)) {
                appendEscapedHTML(out, chars.range(position, chars.size()));
                break;
            }
            appendEscapedHTML(out, chars.range(position, plainEnd));
            position = plainEnd;
            continue;
        }
        if (!budget.spend(1)) {
            appendEscapedHTML(out, chars.range(position, chars.size()));
            break;
        }
        if (chars.is(position, '\\') && position + 1 < chars.size() && isEscapable(chars.at(position + 1))) {
            appendEscapedHTML(out, chars.at(position + 1));
            position += 2;
            continue;
        }
        if (chars.is(position, '`')) {
            std::size_t run = 0;
            while (chars.is(position + run, '`')) {
                ++run;
            }
            budget.spend(run);
            if (const auto close = findClosingDelimiter(chars, position + run, '`', run, budget)) {
                out += "<code>";
                appendEscapedHTML(out, chars.range(position + run, *close));
                out += "</code>";
                position = *close + run;
                continue;
            }
        }
        if (options.images && chars.is(position, '!') && chars.is(position + 1, '[')) {
            if (const auto form = parseLinkOrImage(chars, position + 1, budget)) {
                if (const auto url = MarkdownRenderer::sanitizedURL(form->destination, false)) {
                    out += "<img src=\"";
                    appendEscapedHTML(out, *url);
                    out += "\" alt=\"";
                    appendEscapedHTML(out, form->label);
                    out += "\">";
                } else {
                    appendEscapedHTML(out, chars.range(position, form->end));
                }
                position = form->end;
                continue;
            }
        }
        if (options.links && chars.is(position, '[')) {
            if (const auto form = parseLinkOrImage(chars, position, budget)) {
                if (const auto url = MarkdownRenderer::sanitizedURL(form->destination, true)) {
                    out += "<a href=\"";
                    appendEscapedHTML(out, *url);
                    out += "\">";
                    appendInlineMarkdown(out, form->label, {false, false, false}, depth + 1);
                    out += "</a>";
                } else {
                    appendEscapedHTML(out, chars.range(position, form->end));
                }
                position = form->end;
                continue;
            }
        }
        if (const auto emphasis = emphasisAt(chars, position)) {
            const std::size_t contentStart = position + emphasis->length;
            const auto close = findClosingDelimiter(chars, contentStart, emphasis->delimiter, emphasis->length, budget);
            const bool underscoreBoundary = emphasis->delimiter != '_' || !close ||
                                            *close + emphasis->length >= chars.size() ||
                                            !chars.isWordCharacter(*close + emphasis->length);
            if (close && *close > contentStart && underscoreBoundary) {
                out += '<';
                out += emphasis->element;
                out += '>';
                appendInlineMarkdown(out, chars.range(contentStart, *close), options, depth + 1);
                out += "</";
                out += emphasis->element;
                out += '>';
                position = *close + emphasis->length;
                continue;
            }
        } else if (options.bareLinks) {
            if (const auto link = bareLink(chars, position, budget)) {
                out += "<a href=\"";
                appendEscapedHTML(out, link->text);
                out += "\">";
                appendEscapedHTML(out, link->text);
                out += "</a>";
                position = link->end;
                continue;
            }
        }
        appendEscapedHTML(out, chars.at(position));
        ++position;
    }
}

} // namespace varek::foundation
