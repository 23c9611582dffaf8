#pragma once
// The full-text index of an entity's text attributes (private to the store).
// It holds the trigrams of the folded text (of an HTML attribute, the folded
// text of the document) with their positions, so the
// phrase of a folded query's trigrams in a column matches exactly the rows
// whose folded column contains the query: a search through it finds the
// rows a scan with the folded substring test would. Queries shorter than a
// trigram cannot use it and scan.

#include "varek/store/Schema.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::store {

class SqliteConnection;

// The table and the triggers that keep it in step with inserts, deletes and
// changes of the indexed attributes (bulk paths included).
std::vector<std::string> textIndexStatements(const EntityDescription& entity);

// What an entity's index is built with: the fold options, the ICU version
// whose folding filled it and the revision of the text taken from HTML
// attributes. A store whose recorded identity differs rebuilds it.
std::string textIndexBuildIdentity(const EntityDescription& entity);

// The SQL of what text matching sees in `column`, which holds `attribute`
// (nullptr: a reference): the column itself, or the text of an HTML
// attribute. The index is filled with the same expression, folded.
std::string matchedTextExpression(const AttributeDescription* attribute, const std::string& column);

// Drops what exists of the index and builds it again from the entity's rows,
// inside the caller's transaction.
void rebuildTextIndex(SqliteConnection& connection, const EntityDescription& entity);

// The distinct trigrams of a folded text, in order of first appearance.
std::vector<std::string> textIndexTrigrams(std::string_view foldedQuery);

// A MATCH expression met by every row holding all `trigrams` in `columns`:
// a superset of the rows that contain a text made of them.
std::string textIndexAllOfExpression(const std::vector<std::string>& trigrams,
                                     const std::vector<std::string>& columns);

// The MATCH expression met by exactly the rows whose folded text in one of
// `columns` contains `foldedQuery`; none when the query has fewer than
// three characters or cannot be written as one. The text only ever appears
// inside a quoted string.
std::optional<std::string> textIndexMatchExpression(std::string_view foldedQuery,
                                                    const std::vector<std::string>& columns);

} // namespace varek::store
