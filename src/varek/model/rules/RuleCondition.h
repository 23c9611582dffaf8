#pragma once

#include "varek/model/entities/ReferenceDate.h"
#include "varek/model/rules/RuleMessageFields.h"

#include <nlohmann/json.hpp>
#include <unicode/calendar.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

// The message fields a condition tests. Raw values are stored as they are
// and never localised.
enum class RuleField {
    from,
    fromName,
    to,
    cc,
    subject,
    body,
    anyRecipient,
    date,
    hasAttachment,
    isRead,
    isFlagged,
    isSnoozed,
};

enum class RuleOperation {
    contains,
    notContains,
    equals,
    notEquals,
    startsWith,
    endsWith,
    isEmpty,
    isNotEmpty,
    greaterThan,
    lessThan,
    within,
};

enum class RuleMatchResult { match, noMatch, needsBody };

std::string_view rawValue(RuleField field);
std::string_view rawValue(RuleOperation operation);
std::optional<RuleField> ruleFieldFromRawValue(std::string_view text);
std::optional<RuleOperation> ruleOperationFromRawValue(std::string_view text);
std::string displayName(RuleField field);
std::string displayName(RuleOperation operation);

// A half-open range [start, end) of instants.
struct DateRange {
    Timestamp start;
    Timestamp end;
};

// One test on a message, shared by smart folders and message rules.
struct SmartFolderRule {
    Uuid id;
    RuleField field = RuleField::subject;
    RuleOperation operation = RuleOperation::contains;
    std::string value;

    friend bool operator==(const SmartFolderRule&, const SmartFolderRule&) = default;

    // Absent for a usable condition, otherwise the localised sentence that
    // editors show; a condition with one never matches.
    std::optional<std::string> validationMessage() const;

    RuleMatchResult evaluate(const RuleMessageFields& message, Timestamp now, const icu::Calendar& calendar) const;

    nlohmann::json toJson() const;
    // Throws RecordDecodingError, also for a field or operation outside the
    // tables.
    static SmartFolderRule fromJson(const nlohmann::json& object);
};

// Combines a list's results: exactly "or" means any, every other operator
// text means all; an empty list never matches. `needsBody` survives only
// while the body could still decide.
RuleMatchResult combine(const std::vector<RuleMatchResult>& results, std::string_view ruleOperator);

// The condition list of `rulesJSON`: a compact JSON array.
std::string encodeRuleConditions(const std::vector<SmartFolderRule>& rules);
// Throws RecordDecodingError.
std::vector<SmartFolderRule> decodeRuleConditions(std::string_view json);

// The date helpers conditions and their store predicates share. A keyword
// ("today", "yesterday", "thisweek", "thismonth", "thisyear") gives its
// range; a number of days gives its cutoff (now minus N calendar days).
// Both take the value trimmed and lower-cased.
std::optional<DateRange> keywordDateRange(std::string_view keyword, Timestamp now, const icu::Calendar& calendar);
std::optional<long long> wholeNumberOfDays(std::string_view value);
std::optional<Timestamp> daysCutoff(long long days, Timestamp now, const icu::Calendar& calendar);
// The date value as conditions read it: trimmed and lower-cased.
std::string preparedDateValue(std::string_view value);

// Text as the in-memory tests compare it: lower-cased with the default
// Unicode mapping and canonically composed, so byte tests of substring,
// prefix and suffix treat canonically equivalent sequences alike.
std::string lowercasedComposed(std::string_view text);

} // namespace varek::model
