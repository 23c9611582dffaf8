#include "varek/model/rules/SmartFolderPredicate.h"

#include "varek/foundation/UnicodeText.h"

namespace varek::model {

namespace {

using store::Predicate;
using Op = Predicate::Op;

constexpr unsigned foldCaseAndDiacritics = store::foldCase | store::foldDiacritics;

std::optional<std::string_view> textKey(RuleField field) {
    switch (field) {
    case RuleField::from: return "fromAddress";
    case RuleField::fromName: return "fromName";
    case RuleField::subject: return "subject";
    default: return std::nullopt;
    }
}

std::optional<Predicate> textPredicate(std::string key, RuleOperation operation, const std::string& value) {
    switch (operation) {
    case RuleOperation::contains: return Predicate::compare(key, Op::contains, value, foldCaseAndDiacritics);
    case RuleOperation::equals: return Predicate::compare(key, Op::equal, value, foldCaseAndDiacritics);
    case RuleOperation::startsWith: return Predicate::compare(key, Op::beginsWith, value, foldCaseAndDiacritics);
    case RuleOperation::endsWith: return Predicate::compare(key, Op::endsWith, value, foldCaseAndDiacritics);
    case RuleOperation::isEmpty: return Predicate::isNil(key) || Predicate::equal(key, std::string());
    case RuleOperation::isNotEmpty: return Predicate::notNil(key) && Predicate::notEqual(key, std::string());
    default: return std::nullopt;
    }
}

std::optional<Predicate> datePredicate(RuleOperation operation, const std::string& rawValue, Timestamp now,
                                       const icu::Calendar& calendar) {
    const auto value = preparedDateValue(rawValue);
    if (const auto range = keywordDateRange(value, now, calendar)) {
        switch (operation) {
        case RuleOperation::greaterThan: return Predicate::compare("date", Op::greaterOrEqual, range->end);
        case RuleOperation::lessThan: return Predicate::compare("date", Op::less, range->start);
        case RuleOperation::within:
            return Predicate::compare("date", Op::greaterOrEqual, range->start) &&
                   Predicate::compare("date", Op::less, range->end);
        default: return std::nullopt;
        }
    }
    const auto days = wholeNumberOfDays(value);
    const auto cutoff = days ? daysCutoff(*days, now, calendar) : std::nullopt;
    if (!cutoff) {
        return std::nullopt;
    }
    switch (operation) {
    case RuleOperation::greaterThan: return Predicate::compare("date", Op::greater, *cutoff);
    case RuleOperation::lessThan: return Predicate::compare("date", Op::less, *cutoff);
    case RuleOperation::within: return Predicate::compare("date", Op::greaterOrEqual, *cutoff);
    default: return std::nullopt;
    }
}

// The wanted state of a flag: the value says "true" (any letter case), the
// opposite under notEquals.
bool wantedState(const SmartFolderRule& rule) {
    const bool valueIsTrue = foundation::lowercased(rule.value) == "true";
    return rule.operation == RuleOperation::notEquals ? !valueIsTrue : valueIsTrue;
}

} // namespace

std::optional<Predicate> smartFolderRulePredicate(const SmartFolderRule& rule, Timestamp now,
                                                  const icu::Calendar& calendar) {
    if (rule.validationMessage()) {
        return Predicate::always(false);
    }
    if (const auto key = textKey(rule.field)) {
        return textPredicate(std::string(*key), rule.operation, rule.value);
    }
    switch (rule.field) {
    case RuleField::date: return datePredicate(rule.operation, rule.value, now, calendar);
    case RuleField::hasAttachment: return Predicate::equal("hasAttachments", wantedState(rule));
    case RuleField::isRead: return Predicate::equal("isRead", wantedState(rule));
    case RuleField::isFlagged: return Predicate::equal("isFlagged", wantedState(rule));
    case RuleField::isSnoozed:
        if (wantedState(rule)) {
            return Predicate::notNil("snoozedUntil") && Predicate::compare("snoozedUntil", Op::greater, now);
        }
        return Predicate::isNil("snoozedUntil") || Predicate::compare("snoozedUntil", Op::lessOrEqual, now);
    default: return std::nullopt;
    }
}

std::optional<Predicate> smartFolderPredicate(const std::vector<SmartFolderRule>& rules, std::string_view ruleOperator,
                                              Timestamp now, const icu::Calendar& calendar) {
    if (rules.empty()) {
        return Predicate::always(false);
    }
    const bool any = ruleOperator == "or";
    std::vector<Predicate> clauses;
    for (const auto& rule : rules) {
        auto clause = smartFolderRulePredicate(rule, now, calendar);
        if (!clause) {
            if (any) {
                return std::nullopt;
            }
            continue;
        }
        clauses.push_back(std::move(*clause));
    }
    if (clauses.empty()) {
        return std::nullopt;
    }
    return any ? Predicate::anyOf(std::move(clauses)) : Predicate::allOf(std::move(clauses));
}

} // namespace varek::model
