#include "varek/store/Predicate.h"

namespace varek::store {

Predicate Predicate::always(bool value) {
    Predicate p;
    p.kind_ = Kind::constant;
    p.constant_ = value;
    return p;
}

Predicate Predicate::compare(std::string keyPath, Op op, Value value, unsigned foldOptions) {
    Predicate p;
    p.kind_ = Kind::compare;
    p.keyPath_ = std::move(keyPath);
    p.op_ = op;
    p.value_ = std::move(value);
    p.fold_ = foldOptions;
    return p;
}

Predicate Predicate::in(std::string keyPath, std::vector<Value> values) {
    Predicate p;
    p.kind_ = Kind::in;
    p.keyPath_ = std::move(keyPath);
    p.values_ = std::move(values);
    return p;
}

Predicate Predicate::relationshipIs(std::string keyPath, std::optional<ObjectId> object) {
    Predicate p;
    p.kind_ = Kind::relationshipIs;
    p.keyPath_ = std::move(keyPath);
    p.object_ = object;
    return p;
}

Predicate Predicate::allOf(std::vector<Predicate> children) {
    Predicate p;
    p.kind_ = Kind::conjunction;
    p.children_ = std::move(children);
    return p;
}

Predicate Predicate::anyOf(std::vector<Predicate> children) {
    Predicate p;
    p.kind_ = Kind::disjunction;
    p.children_ = std::move(children);
    return p;
}

Predicate Predicate::negate(Predicate child) {
    Predicate p;
    p.kind_ = Kind::negation;
    p.children_.push_back(std::move(child));
    return p;
}

} // namespace varek::store
