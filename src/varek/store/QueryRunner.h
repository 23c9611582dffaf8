#pragma once
// Turns a fetch request into SQL with bound parameters, and evaluates the
// same predicate and ordering in memory for objects with unsaved changes, so
// both paths agree (private to the store).

#include "varek/store/Predicate.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varek::store {

class ObjectContext;
class ManagedObject;

class QueryRunner {
public:
    QueryRunner(ObjectContext& context, const FetchRequest& request);

    const EntityDescription& entity() const { return *entity_; }

    struct Sql {
        std::string text;
        std::vector<Value> parameters;
    };
    // Full rows (selectList of t0) or row keys only; with or without the
    // cursor, offset and limit.
    Sql select(bool keysOnly, bool window) const;
    Sql count() const;
    // The chosen key paths of the selected rows, in order, windowed. Each
    // column's attribute is returned in `attributes` (nullptr: a reference,
    // read as the row key).
    Sql selectColumns(const std::vector<std::string>& keyPaths,
                      std::vector<const AttributeDescription*>& attributes) const;
    Sql grouped(const std::string& keyPath, const AttributeDescription*& attribute) const;

    bool matches(ManagedObject& object) const;
    // Strict "a comes before b" in the request's order, ties broken by row key.
    bool before(ManagedObject& a, ManagedObject& b) const;
    bool afterCursor(ManagedObject& object) const;
    std::vector<Value> sortValues(ManagedObject& object) const;

private:
    struct Resolved {
        std::string expression;
        const AttributeDescription* attribute = nullptr;
        bool isRelationship = false;
    };
    struct Builder;

    Resolved resolve(Builder& builder, const std::string& keyPath) const;
    std::string compile(Builder& builder, const Predicate& predicate) const;
    std::string compileComparison(Builder& builder, const Predicate& predicate) const;
    // A text test (or a disjunction of them) narrowed through the entity's
    // text index; none when the index cannot serve it.
    std::optional<std::string> compileTextSearch(Builder& builder, const Predicate& predicate) const;
    const TextIndexDescription* textIndexFor(const Predicate& predicate) const;
    struct Prefilter {
        std::string match;
        bool exact = false; // the match alone decides
    };
    std::optional<Prefilter> textPrefilter(const std::string& foldedText,
                                           const std::vector<std::string>& columns) const;
    std::string fromAndWhere(Builder& builder, bool withCursor) const;
    // Whether an index walked in the request's order reaches a window of
    // its rows sooner than reading every row the text index `match` finds.
    bool walkInOrder(const std::string& match) const;
    bool hasOrderedIndex() const;
    struct TableExtent {
        double first = 0; // the lowest row key
        double rows = 0;  // keys from it to the highest
    };
    std::optional<TableExtent> tableExtent() const;
    // The rows the text index finds for `match`, counted or estimated.
    double estimatedMatches(const std::string& match, const TableExtent& extent) const;
    Value keyPathValue(ManagedObject& object, const std::string& keyPath, bool& isRelationship,
                       std::optional<ObjectId>& related) const;
    bool evaluate(const Predicate& predicate, ManagedObject& object) const;

    ObjectContext& context_;
    const FetchRequest& request_;
    const EntityDescription* entity_;
};

// Orders values as SQLite's BINARY collation does, with nil first.
int compareValues(const Value& a, const Value& b);

} // namespace varek::store
