#pragma once
// The full-text index of an entity's text attributes (private to the store).
// It holds trigrams of the folded text and serves only as a pre-filter: a
// row it names still passes the exact folded substring test, so a search
// through it finds exactly the rows a scan would. Queries shorter than a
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

// What an index is built with: the fold options and the ICU version whose
// folding filled it. A store whose recorded identity differs rebuilds it.
std::string textIndexBuildIdentity(const TextIndexDescription& index);

// Drops what exists of the index and builds it again from the entity's rows,
// inside the caller's transaction.
void rebuildTextIndex(SqliteConnection& connection, const EntityDescription& entity);

// A MATCH expression over `columns` that every row meets whose folded text
// in one of those columns contains `foldedQuery`; none when the query has
// fewer than three characters or cannot be written as one. The text only
// ever appears inside quoted strings.
std::optional<std::string> textIndexMatchExpression(std::string_view foldedQuery,
                                                    const std::vector<std::string>& columns);

} // namespace varek::store
