#include "varek/services/search/SmartFolderQueryPlanner.h"

#include "varek/foundation/UnicodeText.h"

#include <algorithm>

namespace varek::services {

namespace {

using Kind = SmartFolderServerPredicate::Kind;
using model::RuleField;
using model::RuleOperation;

const std::vector<SmartFolderServerPredicate>& noChildren() {
    static const std::vector<SmartFolderServerPredicate> empty;
    return empty;
}

bool isTextOperation(RuleOperation operation) {
    return operation == RuleOperation::contains || operation == RuleOperation::equals ||
           operation == RuleOperation::startsWith || operation == RuleOperation::endsWith;
}

std::unique_ptr<icu::Calendar> userCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    return U_SUCCESS(status) ? std::move(calendar) : nullptr;
}

} // namespace

model::RuleMatchResult SmartFolderQueryDefinition::evaluate(const model::RuleMessageFields& message) const {
    std::vector<model::RuleMatchResult> results;
    for (const auto& rule : rules) {
        const auto calendar = userCalendar();
        if (!calendar) {
            results.push_back(model::RuleMatchResult::noMatch);
            continue;
        }
        results.push_back(rule.evaluate(message, model::currentTimestamp(), *calendar));
    }
    return model::combine(results, ruleOperator);
}

SmartFolderServerPredicate SmartFolderServerPredicate::text(Kind kind, std::string value) {
    SmartFolderServerPredicate predicate(kind);
    predicate.text_ = std::move(value);
    return predicate;
}

SmartFolderServerPredicate SmartFolderServerPredicate::date(Kind kind, Timestamp value) {
    SmartFolderServerPredicate predicate(kind);
    predicate.date_ = value;
    return predicate;
}

SmartFolderServerPredicate SmartFolderServerPredicate::negation(SmartFolderServerPredicate child) {
    SmartFolderServerPredicate predicate(Kind::negation);
    predicate.children_ = std::make_shared<const std::vector<SmartFolderServerPredicate>>(
        std::vector<SmartFolderServerPredicate>{std::move(child)});
    return predicate;
}

SmartFolderServerPredicate SmartFolderServerPredicate::conjunction(std::vector<SmartFolderServerPredicate> children) {
    SmartFolderServerPredicate predicate(Kind::conjunction);
    predicate.children_ = std::make_shared<const std::vector<SmartFolderServerPredicate>>(std::move(children));
    return predicate;
}

SmartFolderServerPredicate SmartFolderServerPredicate::disjunction(std::vector<SmartFolderServerPredicate> children) {
    SmartFolderServerPredicate predicate(Kind::disjunction);
    predicate.children_ = std::make_shared<const std::vector<SmartFolderServerPredicate>>(std::move(children));
    return predicate;
}

const std::vector<SmartFolderServerPredicate>& SmartFolderServerPredicate::children() const {
    return children_ ? *children_ : noChildren();
}

bool SmartFolderServerPredicate::operator==(const SmartFolderServerPredicate& other) const {
    return kind_ == other.kind_ && text_ == other.text_ && date_ == other.date_ && children() == other.children();
}

SmartFolderQueryPlan SmartFolderQueryPlanner::plan(const SmartFolderQueryDefinition& definition, std::int64_t pageSize,
                                                   Timestamp referenceDate, const icu::Calendar& calendar) {
    std::vector<SmartFolderServerPredicate> translated;
    for (const auto& rule : definition.rules)
        if (auto predicate = serverPredicate(rule, referenceDate, calendar))
            translated.push_back(std::move(*predicate));
    const auto total = definition.rules.size();
    const auto count = translated.size();

    SmartFolderQueryPlan plan;
    plan.definition = definition;
    if (definition.ruleOperator == "or") {
        if (total > 0 && count == total)
            plan.serverPredicate =
                count == 1 ? translated.front() : SmartFolderServerPredicate::disjunction(translated);
    } else if (count == 1) {
        plan.serverPredicate = translated.front();
    } else if (count > 1) {
        plan.serverPredicate = SmartFolderServerPredicate::conjunction(translated);
    }
    plan.pageSize = std::clamp<std::int64_t>(pageSize, 1, maximumPageSize);
    plan.translatedRuleCount = static_cast<std::int64_t>(count);
    plan.unsupportedRuleCount = static_cast<std::int64_t>(total - count);
    return plan;
}

std::optional<SmartFolderServerPredicate> SmartFolderQueryPlanner::serverPredicate(const model::SmartFolderRule& rule,
                                                                                   Timestamp referenceDate,
                                                                                   const icu::Calendar& calendar) {
    if (rule.validationMessage()) return std::nullopt;
    const std::string value = foundation::trimmingWhitespaceAndNewlines(rule.value);
    auto textSearch = [&](Kind kind) -> std::optional<SmartFolderServerPredicate> {
        if (!isTextOperation(rule.operation)) return std::nullopt;
        return SmartFolderServerPredicate::text(kind, value);
    };
    switch (rule.field) {
    case RuleField::from:
    case RuleField::fromName: return textSearch(Kind::from);
    case RuleField::to: return textSearch(Kind::to);
    case RuleField::cc: return textSearch(Kind::cc);
    case RuleField::subject: return textSearch(Kind::subject);
    case RuleField::anyRecipient:
        if (!isTextOperation(rule.operation)) return std::nullopt;
        return SmartFolderServerPredicate::disjunction(
            {SmartFolderServerPredicate::text(Kind::to, value), SmartFolderServerPredicate::text(Kind::cc, value)});
    case RuleField::date: return datePredicate(rule, referenceDate, calendar);
    case RuleField::isRead:
        return flagPredicate(rule, SmartFolderServerPredicate::of(Kind::seen),
                             SmartFolderServerPredicate::of(Kind::unseen));
    case RuleField::isFlagged:
        return flagPredicate(rule, SmartFolderServerPredicate::of(Kind::flagged),
                             SmartFolderServerPredicate::of(Kind::unflagged));
    case RuleField::body:
    case RuleField::hasAttachment:
    case RuleField::isSnoozed: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<SmartFolderServerPredicate> SmartFolderQueryPlanner::datePredicate(const model::SmartFolderRule& rule,
                                                                                 Timestamp referenceDate,
                                                                                 const icu::Calendar& calendar) {
    const std::string value = model::preparedDateValue(rule.value);
    const auto operation = rule.operation;
    if (value == "today" || value == "yesterday" || value == "thisweek" || value == "thismonth" ||
        value == "thisyear") {
        const auto range = model::keywordDateRange(value, referenceDate, calendar);
        if (!range) return std::nullopt;
        switch (operation) {
        case RuleOperation::greaterThan: return SmartFolderServerPredicate::date(Kind::sentSince, range->end);
        case RuleOperation::lessThan: return SmartFolderServerPredicate::date(Kind::sentBefore, range->start);
        case RuleOperation::within:
            return SmartFolderServerPredicate::conjunction(
                {SmartFolderServerPredicate::date(Kind::sentSince, range->start),
                 SmartFolderServerPredicate::date(Kind::sentBefore, range->end)});
        default: return std::nullopt;
        }
    }
    const auto days = model::wholeNumberOfDays(value);
    if (!days || *days < 0) return std::nullopt;
    const auto cutoff = model::daysCutoff(*days, referenceDate, calendar);
    if (!cutoff) return std::nullopt;
    // The day that holds the cutoff, by the calendar's own days.
    const auto day = model::keywordDateRange("today", *cutoff, calendar);
    switch (operation) {
    case RuleOperation::greaterThan:
    case RuleOperation::within:
        if (!day) return std::nullopt;
        return SmartFolderServerPredicate::date(Kind::sentSince, day->start);
    case RuleOperation::lessThan: return SmartFolderServerPredicate::date(Kind::sentBefore, day ? day->end : *cutoff);
    default: return std::nullopt;
    }
}

std::optional<SmartFolderServerPredicate> SmartFolderQueryPlanner::flagPredicate(const model::SmartFolderRule& rule,
                                                                                 SmartFolderServerPredicate positive,
                                                                                 SmartFolderServerPredicate negative) {
    if (rule.operation != RuleOperation::equals && rule.operation != RuleOperation::notEquals) return std::nullopt;
    const bool value = foundation::lowercased(rule.value) == "true";
    const bool wantsPositive = (rule.operation == RuleOperation::equals) == value;
    return wantsPositive ? positive : negative;
}

} // namespace varek::services
