#pragma once
// Fetch predicates as an expression tree. Key paths name attributes, or walk
// through to-one relationships ("mailbox.account.id"); they are checked
// against the model, and every value is bound as a parameter, so no text
// from a message, a server or a user ever becomes SQL.

#include "varek/store/ObjectId.h"
#include "varek/store/TextFolding.h"
#include "varek/store/Value.h"

#include <string>
#include <vector>

namespace varek::store {

class Predicate {
public:
    enum class Kind { constant, compare, in, relationshipIs, conjunction, disjunction, negation };
    enum class Op { equal, notEqual, less, lessOrEqual, greater, greaterOrEqual, beginsWith, contains, endsWith };

    static Predicate always(bool value);
    // A nil value with equal/notEqual tests for absence/presence.
    static Predicate compare(std::string keyPath, Op op, Value value, unsigned foldOptions = foldNone);
    static Predicate equal(std::string keyPath, Value value) {
        return compare(std::move(keyPath), Op::equal, std::move(value));
    }
    static Predicate notEqual(std::string keyPath, Value value) {
        return compare(std::move(keyPath), Op::notEqual, std::move(value));
    }
    static Predicate isNil(std::string keyPath) { return equal(std::move(keyPath), std::monostate{}); }
    static Predicate notNil(std::string keyPath) { return notEqual(std::move(keyPath), std::monostate{}); }
    static Predicate in(std::string keyPath, std::vector<Value> values);
    // A to-one relationship (possibly through others) is the given object, or none.
    static Predicate relationshipIs(std::string keyPath, std::optional<ObjectId> object);
    static Predicate allOf(std::vector<Predicate> children);
    static Predicate anyOf(std::vector<Predicate> children);
    static Predicate negate(Predicate child);

    Kind kind() const { return kind_; }
    Op op() const { return op_; }
    const std::string& keyPath() const { return keyPath_; }
    const Value& value() const { return value_; }
    const std::vector<Value>& values() const { return values_; }
    const std::optional<ObjectId>& object() const { return object_; }
    unsigned foldOptions() const { return fold_; }
    bool constantValue() const { return constant_; }
    const std::vector<Predicate>& children() const { return children_; }

private:
    Kind kind_ = Kind::constant;
    Op op_ = Op::equal;
    bool constant_ = true;
    std::string keyPath_;
    Value value_;
    std::vector<Value> values_;
    std::optional<ObjectId> object_;
    unsigned fold_ = foldNone;
    std::vector<Predicate> children_;
};

inline Predicate operator&&(Predicate a, Predicate b) { return Predicate::allOf({std::move(a), std::move(b)}); }
inline Predicate operator||(Predicate a, Predicate b) { return Predicate::anyOf({std::move(a), std::move(b)}); }
inline Predicate operator!(Predicate a) { return Predicate::negate(std::move(a)); }

struct SortDescriptor {
    std::string keyPath;
    bool ascending = true;
    unsigned foldOptions = foldNone; // compare folded text
};

// A position in a sorted result: the sort keys of the last row seen and its
// row key. A fetch with a cursor continues after that row without an OFFSET
// scan.
struct KeysetCursor {
    std::vector<Value> sortValues;
    std::int64_t rowKey = 0;
};

struct FetchRequest {
    FetchRequest() = default;
    explicit FetchRequest(std::string entityName, std::optional<Predicate> predicate = std::nullopt,
                          std::vector<SortDescriptor> sortDescriptors = {})
        : entityName(std::move(entityName)), predicate(std::move(predicate)),
          sortDescriptors(std::move(sortDescriptors)) {}

    std::string entityName;
    std::optional<Predicate> predicate;
    std::vector<SortDescriptor> sortDescriptors; // ties fall back to row order
    std::size_t limit = 0;                       // 0: no limit
    std::size_t offset = 0;
    // Rows are read and turned into objects this many at a time; 0: all at once.
    std::size_t batchSize = 0;
    // Unsaved inserts, changes and deletions of the context count (default),
    // or only what is saved in the store.
    bool includesPendingChanges = true;
    std::optional<KeysetCursor> after;
};

} // namespace varek::store
