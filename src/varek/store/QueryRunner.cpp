#include "varek/store/QueryRunner.h"

#include "varek/store/ObjectContext.h"
#include "varek/store/RowCodec.h"
#include "varek/store/SqliteConnection.h"
#include "varek/store/StoreError.h"
#include "varek/store/TextIndex.h"

#include <algorithm>

namespace varek::store {

namespace {

[[noreturn]] void badKeyPath(const EntityDescription& entity, const std::string& keyPath, const char* why) {
    throw StoreError(StoreError::Kind::schemaMismatch, "Key path " + keyPath + " of " + entity.name + " " + why + ".",
                     0, {entity.name});
}

std::vector<std::string> split(const std::string& keyPath) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = keyPath.find('.', start);
        parts.push_back(keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// A predicate value in the kind of the attribute it is compared with, so a
// Boolean compared with 1 behaves alike in SQL and in memory.
Value coerce(const AttributeDescription* attribute, const Value& value) {
    if (attribute && attribute->type == AttributeType::Boolean) {
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            return *number != 0;
        }
    }
    if (attribute && attribute->type == AttributeType::Integer64) {
        if (const auto* flag = std::get_if<bool>(&value)) {
            return static_cast<std::int64_t>(*flag ? 1 : 0);
        }
    }
    return value;
}

bool isTextOp(Predicate::Op op) {
    return op == Predicate::Op::beginsWith || op == Predicate::Op::contains || op == Predicate::Op::endsWith;
}

} // namespace

int compareValues(const Value& a, const Value& b) {
    if (a.index() != b.index()) {
        return a.index() < b.index() ? -1 : 1;
    }
    if (a < b) {
        return -1;
    }
    return b < a ? 1 : 0;
}

struct QueryRunner::Builder {
    std::vector<Value> parameters;
    std::map<std::string, std::string> aliases; // key path prefix to alias
    std::string joins;
    int next = 1;
    // A top-level text test that the index answers alone: its matches are
    // the rows the query starts from, rather than a set each row is tested
    // against, so the planner never walks the whole table for them.
    const Predicate* driver = nullptr;
    std::string drivingMatch; // the MATCH parameter once the driver compiled so
    std::string drivingText;  // and the expression it binds
    std::string orderBy;      // the ORDER BY terms over t0
    bool plainOrder = false;  // ordered by the entity's own attributes only

    // Numbered, so that one value can be referred to twice.
    std::string parameter(Value value) {
        parameters.push_back(std::move(value));
        return "?" + std::to_string(parameters.size());
    }
};

QueryRunner::QueryRunner(ObjectContext& context, const FetchRequest& request)
    : context_(context), request_(request), entity_(context.model().entity(request.entityName)) {
    if (entity_ == nullptr) {
        throw StoreError(StoreError::Kind::schemaMismatch, "The model has no entity " + request.entityName + ".");
    }
}

QueryRunner::Resolved QueryRunner::resolve(Builder& builder, const std::string& keyPath) const {
    const auto parts = split(keyPath);
    const EntityDescription* current = entity_;
    std::string alias = "t0";
    std::string prefix;
    const auto& model = context_.model();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (last) {
            if (const auto* attribute = current->attribute(parts[i])) {
                return {alias + "." + quoteIdentifier(attribute->name), attribute, false};
            }
        }
        const auto* relationship = current->relationship(parts[i]);
        if (relationship == nullptr) {
            badKeyPath(*entity_, keyPath, "names no property");
        }
        if (relationship->toMany) {
            badKeyPath(*entity_, keyPath, "passes a to-many relationship");
        }
        if (last && relationship->stored) {
            return {alias + "." + quoteIdentifier(relationship->name), nullptr, true};
        }
        prefix += (prefix.empty() ? "" : ".") + parts[i];
        auto found = builder.aliases.find(prefix);
        const EntityDescription* destination = model.entity(relationship->destination);
        if (found == builder.aliases.end()) {
            const std::string joined = "t" + std::to_string(builder.next++);
            if (relationship->stored) {
                builder.joins += " LEFT JOIN " + quoteIdentifier(destination->name) + " " + joined + " ON " + joined +
                                 ".\"_pk\" = " + alias + "." + quoteIdentifier(relationship->name);
            } else {
                builder.joins += " LEFT JOIN " + quoteIdentifier(destination->name) + " " + joined + " ON " + joined +
                                 "." + quoteIdentifier(relationship->inverse) + " = " + alias + ".\"_pk\"";
            }
            found = builder.aliases.emplace(prefix, joined).first;
        }
        alias = found->second;
        current = destination;
        if (last) {
            return {alias + ".\"_pk\"", nullptr, true};
        }
    }
    badKeyPath(*entity_, keyPath, "is empty");
}

const TextIndexDescription* QueryRunner::textIndexFor(const Predicate& p) const {
    const auto& index = entity_->textIndex;
    if (!index || p.kind() != Predicate::Kind::compare || p.op() != Predicate::Op::contains ||
        p.foldOptions() != index->foldOptions || !std::holds_alternative<std::string>(p.value()) ||
        !context_.store().textIndexesReady() ||
        std::find(index->attributes.begin(), index->attributes.end(), p.keyPath()) == index->attributes.end()) {
        return nullptr;
    }
    return &*index;
}

std::optional<std::string> QueryRunner::compileTextSearch(Builder& b, const Predicate& p) const {
    // Children that look for the same text in indexed attributes share one
    // index lookup over those columns; each still gets its exact test.
    struct Group {
        std::vector<std::string> columns;
        std::vector<const Predicate*> tests;
    };
    std::vector<std::pair<std::string, Group>> groups; // folded text, in first-seen order
    std::vector<const Predicate*> others;
    const std::vector<const Predicate*> tested = [&] {
        std::vector<const Predicate*> all;
        if (p.kind() == Predicate::Kind::disjunction) {
            for (const auto& child : p.children()) all.push_back(&child);
        } else {
            all.push_back(&p);
        }
        return all;
    }();
    const TextIndexDescription* index = nullptr;
    for (const Predicate* child : tested) {
        const auto* found = textIndexFor(*child);
        if (!found) {
            others.push_back(child);
            continue;
        }
        index = found;
        std::string text = foldText(std::get<std::string>(child->value()), child->foldOptions());
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == text; });
        if (group == groups.end()) {
            groups.emplace_back(std::move(text), Group{});
            group = std::prev(groups.end());
        }
        if (std::find(group->second.columns.begin(), group->second.columns.end(), child->keyPath()) ==
            group->second.columns.end()) {
            group->second.columns.push_back(child->keyPath());
        }
        group->second.tests.push_back(child);
    }
    std::vector<std::string> parts;
    bool usesIndex = false;
    const std::string table = index ? quoteIdentifier(index->name) : std::string();
    for (const auto& [text, group] : groups) {
        std::string exact;
        for (const Predicate* test : group.tests) {
            exact += (exact.empty() ? "" : " OR ") + compileComparison(b, *test);
        }
        const auto prefilter = textPrefilter(text, group.columns);
        if (!prefilter) {
            parts.push_back("(" + exact + ")");
            continue;
        }
        usesIndex = true;
        // A phrase match is exact and decides alone; rarer trigrams only
        // narrow, and the candidates still take the exact test.
        const std::string decided = prefilter->exact ? std::string("1") : "(" + exact + ")";
        if (&p == b.driver && groups.size() == 1 && others.empty()) {
            b.drivingMatch = b.parameter(prefilter->match);
            b.drivingText = prefilter->match;
            return decided;
        }
        parts.push_back("(t0.\"_pk\" IN (SELECT rowid FROM " + table + " WHERE " + table + " MATCH " +
                        b.parameter(prefilter->match) + ") AND " + decided + ")");
    }
    if (!usesIndex) return std::nullopt;
    for (const Predicate* other : others) {
        parts.push_back(compile(b, *other));
    }
    std::string out;
    for (const auto& part : parts) {
        out += (out.empty() ? "" : " OR ") + part;
    }
    return "(" + out + ")";
}

std::optional<QueryRunner::Prefilter> QueryRunner::textPrefilter(const std::string& foldedText,
                                                                 const std::vector<std::string>& columns) const {
    auto phrase = textIndexMatchExpression(foldedText, columns);
    if (!phrase) return std::nullopt;
    // A phrase walks the rows of every one of its trigrams; when some are in
    // nearly every row (a shared mail domain, say) and a few are rare, the
    // rare ones alone find the few candidates far sooner. Each trigram's
    // rows are estimated (estimatedMatches). Only the choice rests on the
    // estimate; the candidates still take the exact test.
    const auto trigrams = textIndexTrigrams(foldedText);
    if (trigrams.size() <= 3) return Prefilter{*phrase, true};
    const auto extent = tableExtent();
    if (!extent) return Prefilter{*phrase, true};
    std::vector<std::pair<double, std::string>> rarity;
    for (const auto& trigram : trigrams) {
        const double estimate = estimatedMatches(textIndexAllOfExpression({trigram}, columns), *extent);
        if (estimate == 0) return Prefilter{*phrase, true}; // nothing can match; the phrase says so at once
        rarity.emplace_back(estimate, trigram);
    }
    std::sort(rarity.begin(), rarity.end());
    double walked = 0; // what the phrase would walk, as far as the samples tell
    for (const auto& entry : rarity)
        walked += entry.first;
    const double rare = rarity[0].first + rarity[1].first + rarity[2].first;
    if (walked <= 8 * rare) return Prefilter{*phrase, true};
    return Prefilter{textIndexAllOfExpression({rarity[0].second, rarity[1].second, rarity[2].second}, columns), false};
}

bool QueryRunner::hasOrderedIndex() const {
    if (request_.sortDescriptors.empty() || request_.sortDescriptors.front().foldOptions != foldNone ||
        !request_.predicate) {
        return false;
    }
    const std::string& first = request_.sortDescriptors.front().keyPath;
    // Top-level equalities: the index's leading columns they fix leave it
    // ordered by the next one.
    std::vector<std::string> fixed;
    const auto& top = *request_.predicate;
    const auto note = [&](const Predicate& p) {
        if (p.kind() == Predicate::Kind::relationshipIs && p.object() && !p.object()->temporary) {
            fixed.push_back(p.keyPath());
        } else if (p.kind() == Predicate::Kind::compare && p.op() == Predicate::Op::equal &&
                   p.foldOptions() == foldNone && !isNull(p.value())) {
            fixed.push_back(p.keyPath());
        }
    };
    if (top.kind() == Predicate::Kind::conjunction) {
        for (const auto& child : top.children())
            note(child);
    } else {
        note(top);
    }
    for (const auto& index : entity_->indexes) {
        std::size_t leading = 0;
        while (leading < index.elements.size() &&
               std::find(fixed.begin(), fixed.end(), index.elements[leading]) != fixed.end()) {
            ++leading;
        }
        if (leading < index.elements.size() && index.elements[leading] == first) return true;
    }
    return false;
}

bool QueryRunner::walkInOrder(const std::string& match) const {
    if (request_.limit == 0 || !hasOrderedIndex()) return false;
    // Reading a match costs its whole row and a place in the sort; a step
    // of the ordered walk costs an index entry and a probe of the matches,
    // roughly a hundredth of that as measured on 2 KB messages. The walk
    // passes about window / density entries, so it wins once
    // matches^2 > window * rows / 100. The matches are counted up to a bound
    // and, past it, estimated from how far into the table they reach.
    constexpr double readToStep = 100;
    const auto extent = tableExtent();
    if (!extent) return false;
    const double matches = estimatedMatches(match, *extent);
    const double window = static_cast<double>(request_.limit + request_.offset);
    return matches * matches * readToStep > window * extent->rows;
}

std::optional<QueryRunner::TableExtent> QueryRunner::tableExtent() const {
    const std::string source = quoteIdentifier(entity_->name);
    // Apart, so each is one seek rather than a pass over the table.
    auto& extent = context_.connection().prepare("SELECT (SELECT min(\"_pk\") FROM " + source +
                                                 "), (SELECT max(\"_pk\") FROM " + source + ")");
    std::optional<TableExtent> found;
    if (extent.step() && !extent.isNull(0)) {
        const double first = static_cast<double>(extent.columnInt(0));
        found = TableExtent{first, static_cast<double>(extent.columnInt(1)) - first + 1};
    }
    extent.reset();
    return found;
}

double QueryRunner::estimatedMatches(const std::string& match, const TableExtent& extent) const {
    // Counting every row of a common text costs as much as reading them, so
    // its first rows are counted up to a small bound, and when it has more,
    // how far into the table they reach tells how dense it is overall.
    constexpr std::int64_t sampled = 2000;
    const std::string table = quoteIdentifier(entity_->textIndex->name);
    auto& sample =
        context_.connection().prepare("SELECT count(*), max(rowid) FROM (SELECT rowid FROM " + table + " WHERE " +
                                      table + " MATCH ? ORDER BY rowid LIMIT " + std::to_string(sampled) + ")");
    sample.reset();
    sample.bindText(1, match);
    const std::int64_t found = sample.step() ? sample.columnInt(0) : 0;
    const double reached = found > 0 ? static_cast<double>(sample.columnInt(1)) - extent.first + 1 : extent.rows;
    sample.reset();
    return found < sampled ? static_cast<double>(found)
                           : static_cast<double>(found) * extent.rows / std::max(reached, 1.0);
}

std::string QueryRunner::compile(Builder& b, const Predicate& p) const {
    switch (p.kind()) {
    case Predicate::Kind::constant: return p.constantValue() ? "1" : "0";
    case Predicate::Kind::conjunction:
    case Predicate::Kind::disjunction: {
        if (p.kind() == Predicate::Kind::disjunction) {
            // Parameters of an abandoned attempt stay bound but unused.
            Builder trial = b;
            if (auto searched = compileTextSearch(trial, p)) {
                b = std::move(trial);
                return *searched;
            }
        }
        if (p.children().empty()) {
            return p.kind() == Predicate::Kind::conjunction ? "1" : "0";
        }
        std::string out = "(";
        for (std::size_t i = 0; i < p.children().size(); ++i) {
            out +=
                (i ? (p.kind() == Predicate::Kind::conjunction ? " AND " : " OR ") : "") + compile(b, p.children()[i]);
        }
        return out + ")";
    }
    case Predicate::Kind::negation: return "(NOT COALESCE(" + compile(b, p.children().front()) + ", 0))";
    case Predicate::Kind::relationshipIs: {
        const auto r = resolve(b, p.keyPath());
        if (!r.isRelationship) {
            badKeyPath(*entity_, p.keyPath(), "is not a relationship");
        }
        if (!p.object() || p.object()->temporary) {
            // A temporary object has no row yet, so no saved row refers to it.
            return p.object() ? "0" : "(" + r.expression + " IS NULL)";
        }
        return "(" + r.expression + " = " + b.parameter(p.object()->key) + ")";
    }
    case Predicate::Kind::in: {
        const auto r = resolve(b, p.keyPath());
        if (r.isRelationship) {
            badKeyPath(*entity_, p.keyPath(), "is a relationship");
        }
        if (p.values().empty()) {
            return "0";
        }
        std::string out = "(" + r.expression + " IN (";
        for (std::size_t i = 0; i < p.values().size(); ++i) {
            out += (i ? ", " : "") + b.parameter(coerce(r.attribute, p.values()[i]));
        }
        return out + "))";
    }
    case Predicate::Kind::compare: break;
    }
    if (textIndexFor(p)) {
        Builder trial = b;
        if (auto searched = compileTextSearch(trial, p)) {
            b = std::move(trial);
            return *searched;
        }
    }
    return compileComparison(b, p);
}

std::string QueryRunner::compileComparison(Builder& b, const Predicate& p) const {
    const auto r = resolve(b, p.keyPath());
    if (r.isRelationship) {
        badKeyPath(*entity_, p.keyPath(), "is a relationship; compare it with relationshipIs");
    }
    const Value value = coerce(r.attribute, p.value());
    if (isNull(value)) {
        if (p.op() == Predicate::Op::equal) {
            return "(" + r.expression + " IS NULL)";
        }
        if (p.op() == Predicate::Op::notEqual) {
            return "(" + r.expression + " IS NOT NULL)";
        }
        return "0";
    }
    const bool folded = p.foldOptions() != foldNone;
    if ((folded || isTextOp(p.op())) && !std::holds_alternative<std::string>(value)) {
        badKeyPath(*entity_, p.keyPath(), "needs a text value for a text comparison");
    }
    const std::string fold = std::to_string(p.foldOptions());
    const std::string matched = isTextOp(p.op()) ? matchedTextExpression(r.attribute, r.expression) : r.expression;
    const std::string e = folded ? "varek_fold(" + matched + ", " + fold + ")" : matched;
    auto param = [&] { return folded ? "varek_fold(" + b.parameter(value) + ", " + fold + ")" : b.parameter(value); };
    switch (p.op()) {
    case Predicate::Op::equal: return "(" + e + " = " + param() + ")";
    case Predicate::Op::notEqual: return "(" + e + " != " + param() + " OR " + r.expression + " IS NULL)";
    case Predicate::Op::less: return "(" + e + " < " + param() + ")";
    case Predicate::Op::lessOrEqual: return "(" + e + " <= " + param() + ")";
    case Predicate::Op::greater: return "(" + e + " > " + param() + ")";
    case Predicate::Op::greaterOrEqual: return "(" + e + " >= " + param() + ")";
    case Predicate::Op::beginsWith: return "(substr(" + e + ", 1, length(" + param() + ")) = " + param() + ")";
    case Predicate::Op::contains: return "(instr(" + e + ", " + param() + ") > 0)";
    case Predicate::Op::endsWith:
        return "(" + e + " IS NOT NULL AND (length(" + param() + ") = 0 OR substr(" + e + ", -length(" + param() +
               ")) = " + param() + "))";
    }
    return "0";
}

std::string QueryRunner::fromAndWhere(Builder& b, bool withCursor) const {
    std::vector<std::string> conditions;
    if (request_.predicate) {
        const auto& top = *request_.predicate;
        std::string drivingText;
        if (top.kind() == Predicate::Kind::conjunction) {
            for (const auto& child : top.children()) {
                if (child.kind() == Predicate::Kind::disjunction || child.kind() == Predicate::Kind::compare) {
                    b.driver = &child;
                    Builder trial = b;
                    compile(trial, child);
                    drivingText = trial.drivingText;
                    if (!trial.drivingMatch.empty()) break;
                    b.driver = nullptr;
                }
            }
        } else {
            b.driver = &top;
            if (withCursor && request_.limit != 0 && hasOrderedIndex()) {
                Builder trial = b;
                compile(trial, top);
                drivingText = trial.drivingText;
            }
        }
        // A text found in many rows: reading candidates in the window's order
        // and stopping once it is full beats reading every match and sorting
        // them. The match then only filters the walk.
        if (b.driver && withCursor && !drivingText.empty() && walkInOrder(drivingText)) {
            b.driver = nullptr;
        }
        conditions.push_back(compile(b, top));
    }
    std::vector<std::string> sortExpressions;
    // Sort keys that a saved row always has: a required attribute of the
    // entity itself (a key path through a relationship may meet no row).
    std::vector<bool> neverNull;
    for (const auto& sort : request_.sortDescriptors) {
        const auto r = resolve(b, sort.keyPath);
        neverNull.push_back(r.attribute != nullptr && !r.attribute->optional &&
                            sort.keyPath.find('.') == std::string::npos);
        sortExpressions.push_back(sort.foldOptions
                                      ? "varek_fold(" + r.expression + ", " + std::to_string(sort.foldOptions) + ")"
                                      : r.expression);
    }
    if (withCursor && request_.after) {
        const auto& cursor = *request_.after;
        if (cursor.sortValues.size() != request_.sortDescriptors.size()) {
            throw StoreError(StoreError::Kind::invalidState, "The cursor does not match the request's sort order.");
        }
        // (s1 > v1) OR (s1 IS v1 AND s2 > v2) OR ... OR (all equal AND pk > key)
        // Each cursor value is one parameter, used by both its comparison and
        // its equality: the planner then reads "< v OR (= v AND ...)" as a
        // single index range.
        std::vector<std::string> bound;
        for (std::size_t i = 0; i < sortExpressions.size(); ++i) {
            const auto& sort = request_.sortDescriptors[i];
            std::string p = isNull(cursor.sortValues[i]) ? std::string() : b.parameter(cursor.sortValues[i]);
            bound.push_back(
                sort.foldOptions && !p.empty() ? "varek_fold(" + p + ", " + std::to_string(sort.foldOptions) + ")" : p);
        }
        std::string any;
        std::string equalSoFar;
        for (std::size_t i = 0; i <= sortExpressions.size(); ++i) {
            std::string step;
            if (i == sortExpressions.size()) {
                step = "t0.\"_pk\" > " + b.parameter(cursor.rowKey);
            } else {
                const auto& sort = request_.sortDescriptors[i];
                const std::string& e = sortExpressions[i];
                if (isNull(cursor.sortValues[i])) {
                    step = sort.ascending ? e + " IS NOT NULL" : "0";
                } else if (sort.ascending) {
                    step = e + " > " + bound[i];
                } else if (neverNull[i]) {
                    // Without the NULL branch SQLite can seek the index to
                    // the cursor instead of scanning every row before it.
                    step = e + " < " + bound[i];
                } else {
                    step = "(" + e + " < " + bound[i] + " OR " + e + " IS NULL)";
                }
            }
            any += (any.empty() ? "" : " OR ") + ("(" + equalSoFar + (equalSoFar.empty() ? "" : " AND ") + step + ")");
            if (i < sortExpressions.size()) {
                const bool present = !isNull(cursor.sortValues[i]);
                const std::string& e = sortExpressions[i];
                const std::string equal = present ? (neverNull[i] ? " = " : " IS ") + bound[i] : " IS NULL";
                equalSoFar += (equalSoFar.empty() ? "" : " AND ") + e + equal;
            }
        }
        conditions.push_back("(" + any + ")");
    }
    std::string sql = " FROM " + quoteIdentifier(entity_->name) + " t0" + b.joins;
    if (!b.drivingMatch.empty()) {
        // CROSS JOIN keeps the matches as the outer loop.
        const std::string table = quoteIdentifier(entity_->textIndex->name);
        sql = " FROM (SELECT rowid AS \"k\" FROM " + table + " WHERE " + table + " MATCH " + b.drivingMatch +
              ") s CROSS JOIN " + quoteIdentifier(entity_->name) + " t0 ON t0.\"_pk\" = s.\"k\"" + b.joins;
    }
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        sql += (i ? " AND " : " WHERE ") + conditions[i];
    }
    std::string order;
    for (std::size_t i = 0; i < sortExpressions.size(); ++i) {
        order += sortExpressions[i] + (request_.sortDescriptors[i].ascending ? " ASC, " : " DESC, ");
    }
    b.orderBy = order + "t0.\"_pk\" ASC";
    b.plainOrder = std::none_of(request_.sortDescriptors.begin(), request_.sortDescriptors.end(),
                                [](const auto& sort) { return sort.keyPath.find('.') != std::string::npos; });
    return sql + " ORDER BY " + b.orderBy;
}

QueryRunner::Sql QueryRunner::select(bool keysOnly, bool window) const {
    Builder b;
    // Joins are collected while the conditions compile, so the FROM part is built first.
    const std::string rest = fromAndWhere(b, window);
    std::string bounds;
    if (window && (request_.limit || request_.offset)) {
        bounds += " LIMIT " + b.parameter(request_.limit ? static_cast<std::int64_t>(request_.limit) : std::int64_t{-1});
        bounds += " OFFSET " + b.parameter(static_cast<std::int64_t>(request_.offset));
    }
    if (!keysOnly && !bounds.empty() && !b.drivingMatch.empty() && b.plainOrder) {
        // Index matches are sorted by their keys alone and only the rows of
        // the window are read whole, so a page does not carry every match's
        // text through the sort.
        const std::string table = quoteIdentifier(entity_->name);
        return {"SELECT " + rowcodec::selectList(*entity_, "t0.") + " FROM (SELECT t0.\"_pk\" AS \"k\"" + rest +
                    bounds + ") w CROSS JOIN " + table + " t0 ON t0.\"_pk\" = w.\"k\" ORDER BY " + b.orderBy,
                b.parameters};
    }
    const std::string columns = keysOnly ? std::string("t0.\"_pk\"") : rowcodec::selectList(*entity_, "t0.");
    return {"SELECT " + columns + rest + bounds, b.parameters};
}

QueryRunner::Sql QueryRunner::selectColumns(const std::vector<std::string>& keyPaths,
                                            std::vector<const AttributeDescription*>& attributes) const {
    Builder b;
    std::string columns;
    attributes.clear();
    for (const auto& keyPath : keyPaths) {
        const auto r = resolve(b, keyPath);
        columns += (columns.empty() ? "" : ", ") + r.expression;
        attributes.push_back(r.attribute);
    }
    if (columns.empty()) {
        columns = "t0.\"_pk\"";
    }
    const std::string rest = fromAndWhere(b, true);
    std::string sql = "SELECT " + columns + rest;
    if (request_.limit || request_.offset) {
        sql += " LIMIT " + b.parameter(request_.limit ? static_cast<std::int64_t>(request_.limit) : std::int64_t{-1});
        sql += " OFFSET " + b.parameter(static_cast<std::int64_t>(request_.offset));
    }
    return {sql, b.parameters};
}

QueryRunner::Sql QueryRunner::count() const {
    auto inner = select(true, true);
    return {"SELECT count(*) FROM (" + inner.text + ")", inner.parameters};
}

QueryRunner::Sql QueryRunner::grouped(const std::string& keyPath, const AttributeDescription*& attribute) const {
    Builder b;
    const auto r = resolve(b, keyPath);
    if (r.isRelationship) {
        badKeyPath(*entity_, keyPath, "is a relationship");
    }
    attribute = r.attribute;
    std::string where;
    if (request_.predicate) {
        where = " WHERE " + compile(b, *request_.predicate);
    }
    return {"SELECT " + r.expression + ", count(*) FROM " + quoteIdentifier(entity_->name) + " t0" + b.joins + where +
                " GROUP BY " + r.expression + " ORDER BY " + r.expression,
            b.parameters};
}

Value QueryRunner::keyPathValue(ManagedObject& object, const std::string& keyPath, bool& isRelationship,
                                std::optional<ObjectId>& related) const {
    const auto parts = split(keyPath);
    ManagedObject* current = &object;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (last && current->entity().attribute(parts[i])) {
            isRelationship = false;
            return current->value(parts[i]);
        }
        ManagedObject* next = current->toOne(parts[i]);
        if (last) {
            isRelationship = true;
            related = next ? std::optional<ObjectId>(next->objectId()) : std::nullopt;
            return std::monostate{};
        }
        if (next == nullptr) {
            // A missing link makes every later step nil, as the outer join does.
            const EntityDescription* e = &current->entity();
            for (std::size_t j = i; j + 1 < parts.size(); ++j) {
                const auto* r = e->relationship(parts[j]);
                e = r ? context_.model().entity(r->destination) : nullptr;
                if (e == nullptr) {
                    badKeyPath(*entity_, keyPath, "names no property");
                }
            }
            isRelationship = e->attribute(parts.back()) == nullptr;
            related.reset();
            return std::monostate{};
        }
        current = next;
    }
    return std::monostate{};
}

bool QueryRunner::evaluate(const Predicate& p, ManagedObject& object) const {
    switch (p.kind()) {
    case Predicate::Kind::constant: return p.constantValue();
    case Predicate::Kind::conjunction:
        return std::all_of(p.children().begin(), p.children().end(),
                           [&](const auto& c) { return evaluate(c, object); });
    case Predicate::Kind::disjunction:
        return std::any_of(p.children().begin(), p.children().end(),
                           [&](const auto& c) { return evaluate(c, object); });
    case Predicate::Kind::negation: return !evaluate(p.children().front(), object);
    default: break;
    }
    bool isRelationship = false;
    std::optional<ObjectId> related;
    const Value actual = keyPathValue(object, p.keyPath(), isRelationship, related);
    if (p.kind() == Predicate::Kind::relationshipIs) {
        return related == p.object();
    }
    Builder scratch;
    const auto* attribute = resolve(scratch, p.keyPath()).attribute;
    if (p.kind() == Predicate::Kind::in) {
        return !isNull(actual) && std::any_of(p.values().begin(), p.values().end(), [&](const Value& v) {
            return compareValues(actual, coerce(attribute, v)) == 0;
        });
    }
    const Value expected = coerce(attribute, p.value());
    if (isNull(expected)) {
        return p.op() == Predicate::Op::equal ? isNull(actual) : p.op() == Predicate::Op::notEqual && !isNull(actual);
    }
    if (p.op() == Predicate::Op::notEqual && isNull(actual)) {
        return true;
    }
    if (isNull(actual) || actual.index() != expected.index()) {
        return p.op() == Predicate::Op::notEqual;
    }
    if (const auto* text = std::get_if<std::string>(&actual)) {
        const bool html = isTextOp(p.op()) && attribute && attribute->holdsHTML;
        const std::string a = foldText(html ? htmlMatchText(*text) : *text, p.foldOptions());
        const std::string e = foldText(std::get<std::string>(expected), p.foldOptions());
        switch (p.op()) {
        case Predicate::Op::beginsWith: return a.compare(0, e.size(), e) == 0 && a.size() >= e.size();
        case Predicate::Op::contains: return a.find(e) != std::string::npos;
        case Predicate::Op::endsWith: return a.size() >= e.size() && a.compare(a.size() - e.size(), e.size(), e) == 0;
        default: break;
        }
        const int c = a.compare(e);
        switch (p.op()) {
        case Predicate::Op::equal: return c == 0;
        case Predicate::Op::notEqual: return c != 0;
        case Predicate::Op::less: return c < 0;
        case Predicate::Op::lessOrEqual: return c <= 0;
        case Predicate::Op::greater: return c > 0;
        case Predicate::Op::greaterOrEqual: return c >= 0;
        default: return false;
        }
    }
    const int c = compareValues(actual, expected);
    switch (p.op()) {
    case Predicate::Op::equal: return c == 0;
    case Predicate::Op::notEqual: return c != 0;
    case Predicate::Op::less: return c < 0;
    case Predicate::Op::lessOrEqual: return c <= 0;
    case Predicate::Op::greater: return c > 0;
    case Predicate::Op::greaterOrEqual: return c >= 0;
    default: return false;
    }
}

bool QueryRunner::matches(ManagedObject& object) const {
    return !request_.predicate || evaluate(*request_.predicate, object);
}

std::vector<Value> QueryRunner::sortValues(ManagedObject& object) const {
    std::vector<Value> values;
    for (const auto& sort : request_.sortDescriptors) {
        bool isRelationship = false;
        std::optional<ObjectId> related;
        Value v = keyPathValue(object, sort.keyPath, isRelationship, related);
        if (isRelationship) {
            v = related && !related->temporary ? Value(related->key) : Value(std::monostate{});
        }
        values.push_back(std::move(v));
    }
    return values;
}

namespace {

int compareSortValue(const Value& a, const Value& b, const SortDescriptor& sort) {
    int c = 0;
    if (sort.foldOptions && std::holds_alternative<std::string>(a) && std::holds_alternative<std::string>(b)) {
        c = foldText(std::get<std::string>(a), sort.foldOptions)
                .compare(foldText(std::get<std::string>(b), sort.foldOptions));
        c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else {
        c = compareValues(a, b);
    }
    return sort.ascending ? c : -c;
}

// Saved rows in key order, then unsaved ones in insertion order.
int compareKeys(const ObjectId& a, const ObjectId& b) {
    if (a.temporary != b.temporary) {
        return a.temporary ? 1 : -1;
    }
    return a.key < b.key ? -1 : (a.key > b.key ? 1 : 0);
}

} // namespace

bool QueryRunner::before(ManagedObject& a, ManagedObject& b) const {
    const auto va = sortValues(a);
    const auto vb = sortValues(b);
    for (std::size_t i = 0; i < va.size(); ++i) {
        if (const int c = compareSortValue(va[i], vb[i], request_.sortDescriptors[i])) {
            return c < 0;
        }
    }
    return compareKeys(a.objectId(), b.objectId()) < 0;
}

bool QueryRunner::afterCursor(ManagedObject& object) const {
    if (!request_.after) {
        return true;
    }
    const auto values = sortValues(object);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (const int c = compareSortValue(values[i], request_.after->sortValues[i], request_.sortDescriptors[i])) {
            return c > 0;
        }
    }
    return compareKeys(object.objectId(), ObjectId{entity_, request_.after->rowKey, false}) > 0;
}

} // namespace varek::store
