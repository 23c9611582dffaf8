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

// Registers varek_fold on a connection.
void registerFoldFunction(sqlite3* db);

} // namespace varek::store
