#include "varek/store/TextIndex.h"

#include "varek/store/SqliteConnection.h"
#include "varek/store/TextFolding.h"

#include <unicode/unistr.h>
#include <unicode/uversion.h>

#include <algorithm>


namespace varek::store {

namespace {

// The indexed form of one attribute of a row: the same expression a text
// predicate compares (matchedTextExpression), folded.
std::string folded(const EntityDescription& entity, const std::string& row, const std::string& attribute) {
    return "varek_fold(" + matchedTextExpression(entity.attribute(attribute), row + "." + quoteIdentifier(attribute)) +
           ", " + std::to_string(entity.textIndex->foldOptions) + ")";
}

std::string columnList(const TextIndexDescription& index) {
    std::string columns;
    for (const auto& attribute : index.attributes) {
        columns += ", " + quoteIdentifier(attribute);
    }
    return columns;
}

std::string valuesOf(const EntityDescription& entity, const std::string& row) {
    std::string values;
    for (const auto& attribute : entity.textIndex->attributes) {
        values += ", " + folded(entity, row, attribute);
    }
    return values;
}

std::string triggerName(const TextIndexDescription& index, const char* suffix) {
    return quoteIdentifier(index.name + suffix);
}

std::string columnFilter(const std::vector<std::string>& columns);

std::string quotedString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

std::string columnFilter(const std::vector<std::string>& columns) {
    std::string filter = "{";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        filter += (i ? " " : "") + quotedString(columns[i]);
    }
    return filter + "} : ";
}

} // namespace

std::vector<std::string> textIndexTrigrams(std::string_view foldedQuery) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(foldedQuery.data(), static_cast<int32_t>(foldedQuery.size())));
    std::vector<int32_t> starts; // code point offsets
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        starts.push_back(i);
    }
    starts.push_back(text.length());
    std::vector<std::string> trigrams;
    for (std::size_t i = 0; i + 3 < starts.size(); ++i) {
        std::string trigram;
        text.tempSubStringBetween(starts[i], starts[i + 3]).toUTF8String(trigram);
        if (std::find(trigrams.begin(), trigrams.end(), trigram) == trigrams.end()) {
            trigrams.push_back(std::move(trigram));
        }
    }
    return trigrams;
}

std::string textIndexAllOfExpression(const std::vector<std::string>& trigrams,
                                     const std::vector<std::string>& columns) {
    std::string terms;
    for (const auto& trigram : trigrams) {
        terms += (terms.empty() ? "" : " AND ") + quotedString(trigram);
    }
    return columnFilter(columns) + "(" + terms + ")";
}

std::vector<std::string> textIndexStatements(const EntityDescription& entity) {
    if (!entity.textIndex) return {};
    const auto& index = *entity.textIndex;
    const std::string table = quoteIdentifier(index.name);
    const std::string source = quoteIdentifier(entity.name);
    std::string columns;
    for (const auto& attribute : index.attributes) {
        columns += (columns.empty() ? "" : ", ") + quoteIdentifier(attribute);
    }
    // Contentless: the folded text is not stored twice; a removal names the
    // folded values it was indexed with, which the same fold gives again.
    // Full detail keeps trigram positions, so a phrase of the query's
    // trigrams within one column is exactly a substring of that column.
    const std::string insertNew = "INSERT INTO " + table + " (rowid" + columnList(index) + ") VALUES (new.\"_pk\"" +
                                  valuesOf(entity, "new") + ");";
    const std::string removeOld = "INSERT INTO " + table + " (" + table + ", rowid" + columnList(index) +
                                  ") VALUES ('delete', old.\"_pk\"" + valuesOf(entity, "old") + ");";
    std::string changed;
    for (const auto& attribute : index.attributes) {
        changed += (changed.empty() ? "" : " OR ") + std::string("old.") + quoteIdentifier(attribute) + " IS NOT new." +
                   quoteIdentifier(attribute);
    }
    return {
        "CREATE VIRTUAL TABLE " + table + " USING fts5(" + columns +
            ", content='', tokenize='trigram case_sensitive 1', detail=full)",
        "CREATE TRIGGER " + triggerName(index, "_insert") + " AFTER INSERT ON " + source + " BEGIN " + insertNew +
            " END",
        "CREATE TRIGGER " + triggerName(index, "_delete") + " AFTER DELETE ON " + source + " BEGIN " + removeOld +
            " END",
        "CREATE TRIGGER " + triggerName(index, "_update") + " AFTER UPDATE OF " + columns + " ON " + source +
            " WHEN " + changed + " BEGIN " + removeOld + " " + insertNew + " END",
    };
}

std::string textIndexBuildIdentity(const EntityDescription& entity) {
    const auto& index = *entity.textIndex;
    std::string attributes;
    for (const auto& name : index.attributes) {
        const auto* attribute = entity.attribute(name);
        attributes +=
            name +
            (attribute && attribute->holdsHTML ? "(html-text-" + std::to_string(htmlMatchTextRevision) + ")" : "") +
            ",";
    }
    return "trigram-phrase-3|fold-" + std::to_string(index.foldOptions) + "|icu-" + U_ICU_VERSION + "|" + attributes;
}

std::string matchedTextExpression(const AttributeDescription* attribute, const std::string& column) {
    return attribute && attribute->holdsHTML ? "varek_html_text(" + column + ")" : column;
}

void rebuildTextIndex(SqliteConnection& connection, const EntityDescription& entity) {
    if (!entity.textIndex) return;
    const auto& index = *entity.textIndex;
    for (const char* suffix : {"_insert", "_delete", "_update"}) {
        connection.execute("DROP TRIGGER IF EXISTS " + triggerName(index, suffix));
    }
    connection.execute("DROP TABLE IF EXISTS " + quoteIdentifier(index.name));
    for (const auto& sql : textIndexStatements(entity)) {
        connection.execute(sql);
    }
    connection.execute("INSERT INTO " + quoteIdentifier(index.name) + " (rowid" + columnList(index) +
                       ") SELECT t.\"_pk\"" + valuesOf(entity, "t") + " FROM " + quoteIdentifier(entity.name) + " t");
}

std::optional<std::string> textIndexMatchExpression(std::string_view foldedQuery,
                                                    const std::vector<std::string>& columns) {
    if (columns.empty() || foldedQuery.find('\0') != std::string_view::npos) return std::nullopt;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(foldedQuery.data(), static_cast<int32_t>(foldedQuery.size())));
    // The trigram tokenizer matches nothing for a phrase under three characters.
    if (text.countChar32() < 3) return std::nullopt;
    return columnFilter(columns) + quotedString(foldedQuery);
}

} // namespace varek::store
