#pragma once
// The one fold for text matching that ignores case and/or diacritics. The
// same function runs in predicates evaluated in memory and, registered as
// the SQL function varek_fold(text, options), in SQLite, so a fetch finds
// the same rows either way.

#include <string>
#include <string_view>

struct sqlite3;

namespace varek::store {

enum FoldOptions : unsigned {
    foldNone = 0,
    foldCase = 1,       // [c]
    foldDiacritics = 2, // [d]
};

// Folds UTF-8 text with ICU: full case folding and/or removal of combining
// marks after canonical decomposition; the result is NFC. Invalid UTF-8 is
// folded as far as ICU reads it.
std::string foldText(std::string_view text, unsigned options);

// The text that matching and the text index see in an attribute holding an
// HTML document: its text as the reader shows it (foundation's
// stripHTMLToPlainText), each run of white space, the no-break space
// included, made one space as HTML lays it out.
std::string htmlMatchText(std::string_view html);
// Names what htmlMatchText gives; a text index filled by another revision
// is rebuilt, so raise it whenever its output changes.
inline constexpr int htmlMatchTextRevision = 1;

// Registers varek_fold and varek_html_text (htmlMatchText) on a connection.
void registerTextFunctions(sqlite3* db);

} // namespace varek::store
