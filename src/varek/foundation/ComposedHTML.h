#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::foundation {

// The restricted HTML that the system sends and stores: a fixed allow-list of
// tags without attributes, links only to http, https and mailto, and
// dangerous elements removed with their content. Pure text functions that
// never throw; a pattern that runs out of time degrades to escaped text.

// Plain text as HTML: the three markup characters escaped and every line
// break as "<br>" plus a line feed. Quotes are left alone.
std::string escapeTextAsHTML(std::string_view text);

// A value for a double-quoted attribute: "&", the double quote, "<" and ">"
// escaped.
std::string escapeHTMLAttribute(std::string_view value);

bool isAllowedLinkURL(std::string_view text);

// The decoded value of one attribute in the text of one tag.
std::optional<std::string> htmlAttributeValue(std::string_view name, std::string_view tag);

// The replacement of one tag; `cellStack` counts the cells of the current
// row of each open table while block structure is flattened.
std::string normalizeHTMLTag(std::string_view tag, bool flattenBlockStructure, std::vector<int>& cellStack);

std::string normalizeComposedHTML(std::string_view html, bool flattenBlockStructure);

// The HTML body of a composed message: normalised markup when the text may
// hold some and does, else the text escaped.
std::string htmlBodyFromComposedText(std::string_view text, bool mayContainMarkup);

// The text of an HTML document as a reader shows it, without layout: tags,
// comments and declarations dropped, the content of script, style, title
// and template elements dropped, character references decoded; a line break
// becomes a line feed, and so does the start or end of a block (a paragraph,
// a cell, a heading) that does not already begin a line. White space is kept
// as written.
std::string stripHTMLToPlainText(std::string_view html);

// Line ends of a plain-text body made uniform: CR LF, CR and the Unicode line
// and paragraph separators become LF, a no-break space a space, runs of empty
// lines shrink to one, and line feeds are trimmed from both ends.
std::string normalizePlainTextNewlines(std::string_view text);

} // namespace varek::foundation
