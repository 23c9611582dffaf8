#include "varek/services/search/SmartFolderQueryPlanner.h"

#include <gtest/gtest.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <chrono>

using namespace varek;
using namespace varek::services;
using model::RuleField;
using model::RuleOperation;
using P = SmartFolderServerPredicate;
using K = SmartFolderServerPredicate::Kind;

namespace {

// Thursday 17 December 2026, 12:00 UTC.
const Timestamp reference =
    Timestamp(std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + std::chrono::hours(12));

Timestamp day(int year, unsigned month, unsigned dayOfMonth) {
    return Timestamp(std::chrono::sys_days(std::chrono::year(year) / month / dayOfMonth));
}

std::unique_ptr<icu::Calendar> utcCalendar(UCalendarDaysOfWeek firstDay) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createTimeZone("UTC"), status);
    calendar->setFirstDayOfWeek(firstDay);
    return calendar;
}

model::SmartFolderRule rule(RuleField field, RuleOperation operation, std::string value) {
    return {store::Uuid::random(), field, operation, std::move(value)};
}

SmartFolderQueryPlan plan(std::vector<model::SmartFolderRule> rules, std::string op, std::int64_t pageSize = 50) {
    const auto calendar = utcCalendar(UCAL_MONDAY);
    return SmartFolderQueryPlanner::plan({std::move(rules), std::move(op)}, pageSize, reference, *calendar);
}

TEST(SmartFolderQueryPlannerTest, SingleConditionsTranslateOrNot) {
    const auto calendar = utcCalendar(UCAL_MONDAY);
    struct Case {
        const char* name;
        model::SmartFolderRule rule;
        std::optional<P> expected;
    };
    const Case cases[] = {
        {"from trimmed", rule(RuleField::from, RuleOperation::equals, "  Ann Lee "), P::text(K::from, "Ann Lee")},
        {"from notEquals", rule(RuleField::from, RuleOperation::notEquals, "ann"), std::nullopt},
        {"from notContains", rule(RuleField::from, RuleOperation::notContains, "ann"), std::nullopt},
        {"fromName", rule(RuleField::fromName, RuleOperation::startsWith, "Ann"), P::text(K::from, "Ann")},
        {"any recipient", rule(RuleField::anyRecipient, RuleOperation::contains, "x"),
         P::disjunction({P::text(K::to, "x"), P::text(K::cc, "x")})},
        {"body", rule(RuleField::body, RuleOperation::contains, "x"), std::nullopt},
        {"attachment", rule(RuleField::hasAttachment, RuleOperation::equals, "true"), std::nullopt},
        {"read TRUE", rule(RuleField::isRead, RuleOperation::equals, "TRUE"), P::of(K::seen)},
        {"read false", rule(RuleField::isRead, RuleOperation::equals, "false"), P::of(K::unseen)},
        {"read not true", rule(RuleField::isRead, RuleOperation::notEquals, "true"), P::of(K::unseen)},
        {"flagged not false", rule(RuleField::isFlagged, RuleOperation::notEquals, "false"), P::of(K::flagged)},
        {"read contains", rule(RuleField::isRead, RuleOperation::contains, "true"), std::nullopt},
        {"within today", rule(RuleField::date, RuleOperation::within, "today"),
         P::conjunction({P::date(K::sentSince, day(2026, 12, 17)), P::date(K::sentBefore, day(2026, 12, 18))})},
        {"after this month", rule(RuleField::date, RuleOperation::greaterThan, "thismonth"),
         P::date(K::sentSince, day(2027, 1, 1))},
        {"before this year", rule(RuleField::date, RuleOperation::lessThan, "ThisYear"),
         P::date(K::sentBefore, day(2026, 1, 1))},
        {"equals today", rule(RuleField::date, RuleOperation::equals, "today"), std::nullopt},
        {"within 7 days", rule(RuleField::date, RuleOperation::within, " 7 "),
         P::date(K::sentSince, day(2026, 12, 10))},
        {"before 0 days", rule(RuleField::date, RuleOperation::lessThan, "0"),
         P::date(K::sentBefore, day(2026, 12, 18))},
        {"after -1 days", rule(RuleField::date, RuleOperation::greaterThan, "-1"), std::nullopt},
        {"days and a word", rule(RuleField::date, RuleOperation::greaterThan, "7 days"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SmartFolderQueryPlanner::serverPredicate(c.rule, reference, *calendar), c.expected) << c.name;
    }
}

TEST(SmartFolderQueryPlannerTest, TheWeekFollowsTheCalendarsFirstWeekday) {
    const auto within = rule(RuleField::date, RuleOperation::within, "thisweek");
    const auto monday = SmartFolderQueryPlanner::datePredicate(within, reference, *utcCalendar(UCAL_MONDAY));
    const auto sunday = SmartFolderQueryPlanner::datePredicate(within, reference, *utcCalendar(UCAL_SUNDAY));
    EXPECT_EQ(monday,
              P::conjunction({P::date(K::sentSince, day(2026, 12, 14)), P::date(K::sentBefore, day(2026, 12, 21))}));
    EXPECT_EQ(sunday,
              P::conjunction({P::date(K::sentSince, day(2026, 12, 13)), P::date(K::sentBefore, day(2026, 12, 20))}));
}

TEST(SmartFolderQueryPlannerTest, OperatorsCombineTranslatedConditions) {
    const auto recipients = rule(RuleField::anyRecipient, RuleOperation::contains, "v");
    const auto subject = rule(RuleField::subject, RuleOperation::contains, "s");
    const auto body = rule(RuleField::body, RuleOperation::contains, "b");

    auto p = plan({}, "or");
    EXPECT_EQ(p.serverPredicate, P::of(K::all));
    EXPECT_EQ(p.translatedRuleCount + p.unsupportedRuleCount, 0);

    p = plan({recipients, subject}, "or");
    EXPECT_EQ(p.serverPredicate,
              P::disjunction({P::disjunction({P::text(K::to, "v"), P::text(K::cc, "v")}), P::text(K::subject, "s")}));

    p = plan({subject, body}, "or");
    EXPECT_EQ(p.serverPredicate, P::of(K::all));
    EXPECT_EQ(p.translatedRuleCount, 1);
    EXPECT_EQ(p.unsupportedRuleCount, 1);

    for (const std::string op : {"and", "", "OR"}) {
        p = plan({subject, body}, op);
        EXPECT_EQ(p.serverPredicate, P::text(K::subject, "s")) << op;
    }
    p = plan({body, rule(RuleField::isSnoozed, RuleOperation::equals, "true")}, "and");
    EXPECT_EQ(p.serverPredicate, P::of(K::all));
    EXPECT_EQ(p.unsupportedRuleCount, 2);
    EXPECT_EQ(plan({subject, recipients}, "and").serverPredicate.kind(), K::conjunction);

    // A rejected condition counts as unsupported though it could translate.
    p = plan({rule(RuleField::isRead, RuleOperation::equals, "yes")}, "and");
    EXPECT_EQ(p.unsupportedRuleCount, 1);
}

TEST(SmartFolderQueryPlannerTest, PageSizesAreClamped) {
    for (const auto& [requested, expected] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {-5, 1}, {500, 500}, {10000, 500}, {10, 10}})
        EXPECT_EQ(plan({}, "and", requested).pageSize, expected) << requested;
}

} // namespace
