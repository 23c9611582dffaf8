#include "varek/model/rules/RuleCondition.h"

#include "varek/model/entities/RecordJson.h"

#include <gtest/gtest.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <memory>

using namespace varek::model;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<icu::Calendar> utcCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(*icu::TimeZone::getGMT(), status);
    calendar->setFirstDayOfWeek(UCAL_MONDAY);
    return calendar;
}

// Wednesday 2024-05-15 12:00 UTC.
const Timestamp now = Timestamp(std::chrono::sys_days(std::chrono::year(2024) / 5 / 15).time_since_epoch() + 12h);
const Timestamp midnight = Timestamp(std::chrono::sys_days(std::chrono::year(2024) / 5 / 15).time_since_epoch());

RuleMatchResult run(RuleField field, RuleOperation operation, std::string value, const RuleMessageFields& message) {
    const auto calendar = utcCalendar();
    return SmartFolderRule{Uuid::random(), field, operation, std::move(value)}.evaluate(message, now, *calendar);
}

} // namespace

TEST(RuleConditionTests, TextAndBodyConditions) {
    RuleMessageFields message;
    message.subject = "Your INVOICE 42";
    message.toAddresses = {"first@x.org", "second@x.org"};
    message.textBody = "Hello   World";
    message.bodyFetched = true;
    using F = RuleField;
    using O = RuleOperation;
    const auto match = RuleMatchResult::match;
    const auto noMatch = RuleMatchResult::noMatch;
    struct Case {
        const char* name;
        RuleField field;
        RuleOperation operation;
        const char* value;
        RuleMatchResult expected;
    };
    const Case cases[] = {
        {"case-insensitive contains", F::subject, O::contains, "Invoice", match},
        {"the field is not trimmed", F::subject, O::equals, "your invoice 42 ", noMatch},
        {"blank value is invalid", F::subject, O::contains, "   ", noMatch},
        {"blank value with is empty is valid", F::fromName, O::isEmpty, "   ", match},
        {"absent name never contains", F::fromName, O::contains, "a", noMatch},
        {"recipients joined by comma", F::to, O::equals, "first@x.org,second@x.org", match},
        {"one recipient alone is not equal", F::to, O::equals, "first@x.org", noMatch},
        {"but is contained", F::to, O::contains, "first@x.org", match},
        {"no cc", F::cc, O::isEmpty, "", match},
        {"body collapses white space", F::body, O::equals, "hello world", match},
        {"line break in the value", F::body, O::equals, "hello\nworld", match},
        {"date operation on text", F::subject, O::within, "7", noMatch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.field, c.operation, c.value, message), c.expected) << c.name;
    }

    message.bodyFetched = false;
    EXPECT_EQ(run(F::body, O::isEmpty, "", message), RuleMatchResult::needsBody);
    EXPECT_EQ(run(F::body, O::within, "1", message), RuleMatchResult::noMatch);

    RuleMessageFields accented;
    accented.subject = "Cafe\xCC\x81";                                                      // e + combining acute
    EXPECT_EQ(run(F::subject, O::equals, "caf\xC3\xA9", accented), RuleMatchResult::match); // precomposed
    EXPECT_EQ(run(F::subject, O::equals, "cafe", accented), RuleMatchResult::noMatch);
}

TEST(RuleConditionTests, DateAndFlagConditions) {
    RuleMessageFields message;
    using F = RuleField;
    using O = RuleOperation;
    struct Case {
        const char* name;
        Timestamp date;
        RuleOperation operation;
        const char* value;
        RuleMatchResult expected;
    };
    const auto match = RuleMatchResult::match;
    const auto noMatch = RuleMatchResult::noMatch;
    const Case cases[] = {
        {"today from midnight", midnight, O::within, "today", match},
        {"not tomorrow's midnight", midnight + 24h, O::within, "today", noMatch},
        {"keyword trimmed and folded", midnight + 1h, O::within, " Today ", match},
        {"after 7 days: 6 days old", now - 6 * 24h, O::greaterThan, "7", match},
        {"after 7 days: 8 days old", now - 8 * 24h, O::greaterThan, "7", noMatch},
        {"before 7 days: 8 days old", now - 8 * 24h, O::lessThan, "7", match},
        {"within 0 includes the future", now + 1h, O::within, "0", match},
        {"within 0 excludes the past", now - 1s, O::within, "0", noMatch},
        {"negative days invalid", now, O::within, "-1", noMatch},
        {"this week from Monday", midnight - 2 * 24h, O::within, "thisweek", match},
        {"last Sunday is before this week", midnight - 3 * 24h, O::lessThan, "thisweek", match},
    };
    for (const auto& c : cases) {
        message.date = c.date;
        EXPECT_EQ(run(F::date, c.operation, c.value, message), c.expected) << c.name;
    }
    EXPECT_FALSE(SmartFolderRule({Uuid(), F::date, O::within, "+3"}).validationMessage());
    EXPECT_TRUE(SmartFolderRule({Uuid(), F::date, O::within, "3.5"}).validationMessage());

    message.isFlagged = true;
    EXPECT_EQ(run(F::isFlagged, O::equals, "TRUE", message), RuleMatchResult::match);
    EXPECT_EQ(run(F::isFlagged, O::equals, " true", message), RuleMatchResult::noMatch);
    message.snoozedUntil = now - 1s;
    EXPECT_EQ(run(F::isSnoozed, O::equals, "true", message), RuleMatchResult::noMatch);
    message.snoozedUntil = now + 1h;
    EXPECT_EQ(run(F::isSnoozed, O::equals, "true", message), RuleMatchResult::match);
}

TEST(RuleConditionTests, CombinationAndJson) {
    using R = RuleMatchResult;
    EXPECT_EQ(combine({}, "or"), R::noMatch);
    EXPECT_EQ(combine({R::noMatch, R::needsBody}, "or"), R::needsBody);
    EXPECT_EQ(combine({R::noMatch, R::needsBody}, "and"), R::noMatch);
    EXPECT_EQ(combine({R::needsBody, R::match}, "and"), R::needsBody);
    EXPECT_EQ(combine({R::noMatch, R::match}, "OR"), R::noMatch);

    const std::vector<SmartFolderRule> rules{
        {*Uuid::parse("7d0de80b-32b1-46ce-ab79-b5fbbf24fd24"), RuleField::fromName, RuleOperation::notContains, "a/b"}};
    const auto text = encodeRuleConditions(rules);
    EXPECT_EQ(
        text,
        R"([{"field":"From Name","id":"7D0DE80B-32B1-46CE-AB79-B5FBBF24FD24","operation":"does not contain","value":"a/b"}])");
    EXPECT_EQ(decodeRuleConditions(text), rules);
    EXPECT_THROW(
        decodeRuleConditions(
            R"([{"field":"Sender","id":"7D0DE80B-32B1-46CE-AB79-B5FBBF24FD24","operation":"contains","value":"x"}])"),
        RecordDecodingError);
}
