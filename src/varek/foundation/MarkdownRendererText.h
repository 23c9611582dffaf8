#pragma once
// Character tests and trimming for the Markdown renderer. They give the
// answers of the UnicodeText helpers, but answer ASCII at once (compose text is
// mostly ASCII, and the renderer asks about every character) and trim to views
// instead of copies.

#include "varek/foundation/MarkdownRenderer.h"
#include "varek/foundation/UnicodeText.h"

#include <string>
#include <string_view>

namespace varek::foundation::detail {

inline bool isMarkdownWhitespace(UChar32 scalar) {
    if (scalar < 0x80) {
        return scalar == ' ' || (scalar >= 0x09 && scalar <= 0x0D);
    }
    return isWhitespaceOrNewline(scalar);
}

inline bool isMarkdownSpaceOrTab(UChar32 scalar) {
    if (scalar < 0x80) {
        return scalar == ' ' || scalar == '\t';
    }
    return isHorizontalWhitespace(scalar);
}

inline bool isMarkdownLetterOrNumber(UChar32 scalar) {
    if (scalar < 0x80) {
        return (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z') || (scalar >= '0' && scalar <= '9');
    }
    return isLetterOrNumber(scalar);
}

// Decodes the scalar at `offset` like nextScalar(), without a call for ASCII.
inline UChar32 nextMarkdownScalar(std::string_view text, std::size_t& offset) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
        ++offset;
        return byte;
    }
    return nextScalar(text, offset);
}

// The length in bytes of the scalars at the start of `text` that `drop` takes.
template <typename Predicate>
std::size_t leadingLength(std::string_view text, Predicate drop) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!drop(nextMarkdownScalar(text, next))) {
            break;
        }
        begin = next;
    }
    return begin;
}

template <typename Predicate>
std::string_view trimmedView(std::string_view text, Predicate drop) {
    const std::size_t begin = leadingLength(text, drop);
    std::size_t end = begin;
    for (std::size_t offset = begin; offset < text.size();) {
        if (!drop(nextMarkdownScalar(text, offset))) {
            end = offset;
        }
    }
    return text.substr(begin, end - begin);
}

inline std::string_view trimmedSpacesAndTabs(std::string_view text) { return trimmedView(text, isMarkdownSpaceOrTab); }

inline std::string_view trimmedWhitespace(std::string_view text) { return trimmedView(text, isMarkdownWhitespace); }

// Appends `text` to `out` with the HTML metacharacters escaped.
inline void appendEscapedHTML(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
}

// renderInline() appending to `out` rather than returning a string.
void appendInlineMarkdown(std::string& out, std::string_view text, MarkdownRenderer::InlineOptions options, int depth);

} // namespace varek::foundation::detail
