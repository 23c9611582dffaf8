#include "varek/model/rules/RuleCondition.h"

#include "varek/foundation/ComposedHTML.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/RawValueTable.h"
#include "varek/model/entities/RecordJson.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <limits>
#include <memory>

namespace varek::model {

namespace {

using foundation::Localization;

constexpr RawValueTable<RuleField, 12> ruleFields{{
    {RuleField::from, "From"},
    {RuleField::fromName, "From Name"},
    {RuleField::to, "To"},
    {RuleField::cc, "CC"},
    {RuleField::subject, "Subject"},
    {RuleField::body, "Body"},
    {RuleField::anyRecipient, "Any Recipient"},
    {RuleField::date, "Date"},
    {RuleField::hasAttachment, "Has Attachment"},
    {RuleField::isRead, "Is Read"},
    {RuleField::isFlagged, "Is Flagged"},
    {RuleField::isSnoozed, "Snoozed"},
}};

constexpr RawValueTable<RuleOperation, 11> ruleOperations{{
    {RuleOperation::contains, "contains"},
    {RuleOperation::notContains, "does not contain"},
    {RuleOperation::equals, "equals"},
    {RuleOperation::notEquals, "does not equal"},
    {RuleOperation::startsWith, "starts with"},
    {RuleOperation::endsWith, "ends with"},
    {RuleOperation::isEmpty, "is empty"},
    {RuleOperation::isNotEmpty, "is not empty"},
    {RuleOperation::greaterThan, "is after"},
    {RuleOperation::lessThan, "is before"},
    {RuleOperation::within, "is within"},
}};

enum class FieldKind { text, body, date, flag };

FieldKind kindOf(RuleField field) {
    switch (field) {
    case RuleField::body: return FieldKind::body;
    case RuleField::date: return FieldKind::date;
    case RuleField::hasAttachment:
    case RuleField::isRead:
    case RuleField::isFlagged:
    case RuleField::isSnoozed: return FieldKind::flag;
    default: return FieldKind::text;
    }
}

bool isDateOperation(RuleOperation operation) {
    return operation == RuleOperation::greaterThan || operation == RuleOperation::lessThan ||
           operation == RuleOperation::within;
}

constexpr std::string_view dateKeywords[] = {"today", "yesterday", "thisweek", "thismonth", "thisyear"};

bool isDateKeyword(std::string_view value) {
    for (auto keyword : dateKeywords) {
        if (keyword == value) {
            return true;
        }
    }
    return false;
}

// Canonical composition makes canonically equivalent texts equal bytes, so
// byte tests of prefix, suffix and substring treat them alike.
std::string composed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const auto result = nfc->normalize(source, status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    std::string out;
    result.toUTF8String(out);
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += parts[i];
    }
    return out;
}

// NFC, split at white space and line breaks, joined by single spaces,
// lower-cased.
std::string normalizedBodyText(std::string_view text) {
    const auto nfc = composed(text);
    std::string out;
    std::string piece;
    std::size_t offset = 0;
    auto flush = [&] {
        if (!piece.empty()) {
            if (!out.empty()) {
                out += ' ';
            }
            out += piece;
            piece.clear();
        }
    };
    while (offset < nfc.size()) {
        const auto start = offset;
        const auto scalar = foundation::nextScalar(nfc, offset);
        if (foundation::isWhitespaceOrNewline(scalar)) {
            flush();
        } else {
            piece.append(nfc, start, offset - start);
        }
    }
    flush();
    return foundation::lowercased(out);
}

std::string fieldText(RuleField field, const RuleMessageFields& message) {
    switch (field) {
    case RuleField::from: return message.fromAddress;
    case RuleField::fromName: return message.fromName.value_or("");
    case RuleField::to: return joined(message.toAddresses);
    case RuleField::cc: return joined(message.ccAddresses);
    case RuleField::subject: return message.subject;
    case RuleField::anyRecipient: {
        auto all = message.toAddresses;
        all.insert(all.end(), message.ccAddresses.begin(), message.ccAddresses.end());
        return joined(all);
    }
    default: return {};
    }
}

RuleMatchResult textComparison(RuleOperation operation, const std::string& text, const std::string& value) {
    bool matched = false;
    switch (operation) {
    case RuleOperation::contains: matched = text.find(value) != std::string::npos; break;
    case RuleOperation::notContains: matched = text.find(value) == std::string::npos; break;
    case RuleOperation::equals: matched = text == value; break;
    case RuleOperation::notEquals: matched = text != value; break;
    case RuleOperation::startsWith: matched = text.starts_with(value); break;
    case RuleOperation::endsWith: matched = text.ends_with(value); break;
    case RuleOperation::isEmpty: matched = text.empty(); break;
    case RuleOperation::isNotEmpty: matched = !text.empty(); break;
    default: matched = false; break;
    }
    return matched ? RuleMatchResult::match : RuleMatchResult::noMatch;
}

bool flagState(RuleField field, const RuleMessageFields& message, Timestamp now) {
    switch (field) {
    case RuleField::hasAttachment: return message.hasAttachments;
    case RuleField::isRead: return message.isRead;
    case RuleField::isFlagged: return message.isFlagged;
    case RuleField::isSnoozed: return message.snoozedUntil && *message.snoozedUntil > now;
    default: return false;
    }
}

} // namespace

std::string_view rawValue(RuleField field) { return ruleFields.rawValue(field); }
std::string_view rawValue(RuleOperation operation) { return ruleOperations.rawValue(operation); }
std::optional<RuleField> ruleFieldFromRawValue(std::string_view text) { return ruleFields.fromRawValue(text); }
std::optional<RuleOperation> ruleOperationFromRawValue(std::string_view text) {
    return ruleOperations.fromRawValue(text);
}

std::string displayName(RuleField field) {
    switch (field) {
    case RuleField::from: return Localization::text("rule.field.from", "From");
    case RuleField::fromName: return Localization::text("rule.field.from_name", "From Name");
    case RuleField::to: return Localization::text("rule.field.to", "To");
    case RuleField::cc: return Localization::text("rule.field.cc", "CC");
    case RuleField::subject: return Localization::text("rule.field.subject", "Subject");
    case RuleField::body: return Localization::text("rule.field.body", "Body");
    case RuleField::anyRecipient: return Localization::text("rule.field.any_recipient", "Any Recipient");
    case RuleField::date: return Localization::text("rule.field.date", "Date");
    case RuleField::hasAttachment: return Localization::text("rule.field.has_attachment", "Has Attachment");
    case RuleField::isRead: return Localization::text("rule.field.is_read", "Is Read");
    case RuleField::isFlagged: return Localization::text("rule.field.is_flagged", "Is Flagged");
    case RuleField::isSnoozed: return Localization::text("rule.field.is_snoozed", "Snoozed");
    }
    return {};
}

std::string displayName(RuleOperation operation) {
    switch (operation) {
    case RuleOperation::contains: return Localization::text("rule.operation.contains", "contains");
    case RuleOperation::notContains: return Localization::text("rule.operation.not_contains", "does not contain");
    case RuleOperation::equals: return Localization::text("rule.operation.equals", "equals");
    case RuleOperation::notEquals: return Localization::text("rule.operation.not_equals", "does not equal");
    case RuleOperation::startsWith: return Localization::text("rule.operation.starts_with", "starts with");
    case RuleOperation::endsWith: return Localization::text("rule.operation.ends_with", "ends with");
    case RuleOperation::isEmpty: return Localization::text("rule.operation.is_empty", "is empty");
    case RuleOperation::isNotEmpty: return Localization::text("rule.operation.is_not_empty", "is not empty");
    case RuleOperation::greaterThan: return Localization::text("rule.operation.is_after", "is after");
    case RuleOperation::lessThan: return Localization::text("rule.operation.is_before", "is before");
    case RuleOperation::within: return Localization::text("rule.operation.is_within", "is within");
    }
    return {};
}

std::string lowercasedComposed(std::string_view text) { return composed(foundation::lowercased(text)); }

std::string preparedDateValue(std::string_view value) {
    return foundation::lowercased(foundation::trimmingWhitespaceAndNewlines(value));
}

std::optional<long long> wholeNumberOfDays(std::string_view value) {
    std::string_view digits = value;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    unsigned long long magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<unsigned long long>(c - '0');
        if (magnitude > (std::numeric_limits<unsigned long long>::max() - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    const auto limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    if (negative) {
        if (magnitude > limit + 1) {
            return std::nullopt;
        }
        return magnitude == limit + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
    }
    if (magnitude > limit) {
        return std::nullopt;
    }
    return static_cast<long long>(magnitude);
}

std::optional<DateRange> keywordDateRange(std::string_view keyword, Timestamp now, const icu::Calendar& calendar) {
    std::unique_ptr<icu::Calendar> cal(calendar.clone());
    if (!cal) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(calendarInstant(now), status);
    cal->set(UCAL_HOUR_OF_DAY, 0);
    cal->set(UCAL_MINUTE, 0);
    cal->set(UCAL_SECOND, 0);
    cal->set(UCAL_MILLISECOND, 0);
    UCalendarDateFields unit = UCAL_DATE;
    if (keyword == "today") {
    } else if (keyword == "yesterday") {
        cal->add(UCAL_DATE, -1, status);
    } else if (keyword == "thisweek") {
        const int weekday = cal->get(UCAL_DAY_OF_WEEK, status);
        const int back = (weekday - static_cast<int>(cal->getFirstDayOfWeek(status)) + 7) % 7;
        cal->add(UCAL_DATE, -back, status);
        unit = UCAL_WEEK_OF_YEAR;
    } else if (keyword == "thismonth") {
        cal->set(UCAL_DATE, 1);
        unit = UCAL_MONTH;
    } else if (keyword == "thisyear") {
        cal->set(UCAL_DAY_OF_YEAR, 1);
        unit = UCAL_YEAR;
    } else {
        return std::nullopt;
    }
    const auto start = cal->getTime(status);
    cal->add(unit, 1, status);
    const auto end = cal->getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return DateRange{timestampFromCalendarInstant(start), timestampFromCalendarInstant(end)};
}

std::optional<Timestamp> daysCutoff(long long days, Timestamp now, const icu::Calendar& calendar) {
    if (days < 0 || days > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    std::unique_ptr<icu::Calendar> cal(calendar.clone());
    if (!cal) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(calendarInstant(now), status);
    cal->add(UCAL_DATE, -static_cast<int32_t>(days), status);
    const auto cutoff = cal->getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // Keep the sub-millisecond part of now, which the calendar drops.
    const auto remainder = now.time_since_epoch() % std::chrono::milliseconds(1);
    return timestampFromCalendarInstant(cutoff) + remainder;
}

std::optional<std::string> SmartFolderRule::validationMessage() const {
    switch (kindOf(field)) {
    case FieldKind::flag: {
        const auto lower = foundation::lowercased(value);
        if ((operation != RuleOperation::equals && operation != RuleOperation::notEquals) ||
            (lower != "true" && lower != "false")) {
            return Localization::text("rule.validation.boolean_value", "Choose true or false for this condition.");
        }
        return std::nullopt;
    }
    case FieldKind::date: {
        if (!isDateOperation(operation)) {
            return Localization::text("rule.validation.date_comparison", "Choose a date comparison.");
        }
        const auto prepared = preparedDateValue(value);
        const auto days = wholeNumberOfDays(prepared);
        if (!isDateKeyword(prepared) && !(days && *days >= 0)) {
            return Localization::text("rule.validation.date_range", "Choose a valid date range.");
        }
        return std::nullopt;
    }
    case FieldKind::text:
    case FieldKind::body:
        if (isDateOperation(operation)) {
            return Localization::text("rule.validation.text_comparison",
                                      "Choose a text comparison for this condition.");
        }
        if (operation != RuleOperation::isEmpty && operation != RuleOperation::isNotEmpty &&
            foundation::trimmingWhitespaceAndNewlines(value).empty()) {
            return Localization::text("rule.validation.value_required", "Enter a value for this condition.");
        }
        return std::nullopt;
    }
    return std::nullopt;
}

RuleMatchResult SmartFolderRule::evaluate(const RuleMessageFields& message, Timestamp now,
                                          const icu::Calendar& calendar) const {
    if (validationMessage()) {
        return RuleMatchResult::noMatch;
    }
    switch (kindOf(field)) {
    case FieldKind::text:
        return textComparison(operation, lowercasedComposed(fieldText(field, message)), lowercasedComposed(value));
    case FieldKind::body: {
        if (!message.bodyFetched) {
            return RuleMatchResult::needsBody;
        }
        std::vector<std::string> parts;
        if (message.textBody) {
            parts.push_back(normalizedBodyText(*message.textBody));
        }
        if (message.htmlBody) {
            parts.push_back(normalizedBodyText(foundation::stripHTMLToPlainText(*message.htmlBody)));
        }
        std::string body;
        for (const auto& part : parts) {
            if (part.empty()) {
                continue;
            }
            if (!body.empty()) {
                body += ' ';
            }
            body += part;
        }
        return textComparison(operation, body, normalizedBodyText(value));
    }
    case FieldKind::date: {
        const auto prepared = preparedDateValue(value);
        bool matched = false;
        if (isDateKeyword(prepared)) {
            const auto range = keywordDateRange(prepared, now, calendar);
            if (!range) {
                return RuleMatchResult::noMatch;
            }
            matched = operation == RuleOperation::greaterThan ? message.date >= range->end
                      : operation == RuleOperation::lessThan
                          ? message.date < range->start
                          : message.date >= range->start && message.date < range->end;
        } else {
            const auto days = wholeNumberOfDays(prepared);
            const auto cutoff = days ? daysCutoff(*days, now, calendar) : std::nullopt;
            if (!cutoff) {
                return RuleMatchResult::noMatch;
            }
            matched = operation == RuleOperation::greaterThan ? message.date > *cutoff
                      : operation == RuleOperation::lessThan  ? message.date < *cutoff
                                                              : message.date >= *cutoff;
        }
        return matched ? RuleMatchResult::match : RuleMatchResult::noMatch;
    }
    case FieldKind::flag: {
        const bool wanted = foundation::lowercased(value) == "true";
        const bool state = flagState(field, message, now);
        const bool matched = operation == RuleOperation::equals ? state == wanted : state != wanted;
        return matched ? RuleMatchResult::match : RuleMatchResult::noMatch;
    }
    }
    return RuleMatchResult::noMatch;
}

nlohmann::json SmartFolderRule::toJson() const {
    return {{"id", id.toUpperString()},
            {"field", std::string(rawValue(field))},
            {"operation", std::string(rawValue(operation))},
            {"value", value}};
}

SmartFolderRule SmartFolderRule::fromJson(const nlohmann::json& object) {
    SmartFolderRule rule;
    rule.id = json::requiredUuid(object, "id");
    const auto fieldValue = ruleFieldFromRawValue(json::requiredString(object, "field"));
    const auto operationValue = ruleOperationFromRawValue(json::requiredString(object, "operation"));
    if (!fieldValue || !operationValue) {
        throw RecordDecodingError("A condition names a field or operation outside the tables.");
    }
    rule.field = *fieldValue;
    rule.operation = *operationValue;
    rule.value = json::requiredString(object, "value");
    return rule;
}

RuleMatchResult combine(const std::vector<RuleMatchResult>& results, std::string_view ruleOperator) {
    if (results.empty()) {
        return RuleMatchResult::noMatch;
    }
    auto any = [&](RuleMatchResult wanted) {
        for (auto result : results) {
            if (result == wanted) {
                return true;
            }
        }
        return false;
    };
    if (ruleOperator == "or") {
        if (any(RuleMatchResult::match)) {
            return RuleMatchResult::match;
        }
        return any(RuleMatchResult::needsBody) ? RuleMatchResult::needsBody : RuleMatchResult::noMatch;
    }
    if (any(RuleMatchResult::noMatch)) {
        return RuleMatchResult::noMatch;
    }
    return any(RuleMatchResult::needsBody) ? RuleMatchResult::needsBody : RuleMatchResult::match;
}

std::string encodeRuleConditions(const std::vector<SmartFolderRule>& rules) {
    auto array = nlohmann::json::array();
    for (const auto& rule : rules) {
        array.push_back(rule.toJson());
    }
    return encodeRecordJson(array);
}

std::vector<SmartFolderRule> decodeRuleConditions(std::string_view text) {
    const auto array = parseRecordJson(text);
    if (!array.is_array()) {
        throw RecordDecodingError("A condition list is not a JSON array.");
    }
    std::vector<SmartFolderRule> rules;
    rules.reserve(array.size());
    for (const auto& element : array) {
        rules.push_back(SmartFolderRule::fromJson(element));
    }
    return rules;
}

} // namespace varek::model
