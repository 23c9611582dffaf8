#include "varek/model/entities/MessageSnoozePreset.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdio>

using namespace varek;
using namespace varek::model;
using Preset = varek::model::MessageSnoozePreset;

namespace {

std::unique_ptr<icu::Calendar> calendarIn(const char* zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), icu::Locale("en_US"), status));
    EXPECT_TRUE(U_SUCCESS(status));
    return calendar;
}

// A wall-clock time of the calendar's zone.
store::Date wallTime(const icu::Calendar& zone, int year, int month, int day, int hour, int minute, int second = 0) {
    std::unique_ptr<icu::Calendar> calendar(zone.clone());
    calendar->clear();
    calendar->set(year, month - 1, day, hour, minute, second);
    UErrorCode status = U_ZERO_ERROR;
    UDate time = calendar->getTime(status);
    EXPECT_TRUE(U_SUCCESS(status));
    return store::Date(std::chrono::milliseconds(std::llround(time)));
}

// "Sat 2026-03-28 09:00:00" in the calendar's zone.
std::string describe(const icu::Calendar& zone, store::Date date) {
    std::unique_ptr<icu::Calendar> calendar(zone.clone());
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(UDate(date.time_since_epoch().count()) / 1000.0, status);
    static const char* weekdays[] = {"", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    char text[64];
    std::snprintf(text, sizeof text, "%s %04d-%02d-%02d %02d:%02d:%02d",
                  weekdays[calendar->get(UCAL_DAY_OF_WEEK, status)], calendar->get(UCAL_YEAR, status),
                  calendar->get(UCAL_MONTH, status) + 1, calendar->get(UCAL_DATE, status),
                  calendar->get(UCAL_HOUR_OF_DAY, status), calendar->get(UCAL_MINUTE, status),
                  calendar->get(UCAL_SECOND, status));
    return text;
}

TEST(MessageSnoozePresetTest, RawValuesAndLabels) {
    const std::vector<std::pair<Preset, const char*>> expected{{Preset::laterToday, "Later Today"},
                                                               {Preset::tomorrow, "Tomorrow Morning"},
                                                               {Preset::weekend, "This Weekend"},
                                                               {Preset::nextWeek, "Next Week"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(allMessageSnoozePresets[i], expected[i].first);
        EXPECT_EQ(rawValue(expected[i].first), expected[i].second);
        EXPECT_EQ(displayName(expected[i].first), expected[i].second);
        EXPECT_EQ(messageSnoozePresetFromRawValue(expected[i].second), expected[i].first);
    }
    for (const char* text : {"laterToday", "later today", "Tomorrow", ""})
        EXPECT_FALSE(messageSnoozePresetFromRawValue(text)) << text;
}

TEST(MessageSnoozePresetTest, WakeDates) {
    auto paris = calendarIn("Europe/Paris");
    auto& zone = *paris;
    struct Case {
        Preset preset;
        store::Date now;
        const char* wake;
    };
    const std::vector<Case> cases{
        // 2026-03-27 is a Friday; Paris moves to summer time on Sunday 03-29 at 02:00.
        {Preset::laterToday, wallTime(zone, 2026, 3, 24, 17, 59, 59), "Tue 2026-03-24 18:00:00"},
        {Preset::laterToday, wallTime(zone, 2026, 3, 24, 18, 0, 0), "Wed 2026-03-25 09:00:00"},
        {Preset::laterToday, wallTime(zone, 2026, 3, 24, 23, 30), "Wed 2026-03-25 09:00:00"},
        {Preset::tomorrow, wallTime(zone, 2026, 1, 31, 23, 45), "Sun 2026-02-01 09:00:00"},
        {Preset::tomorrow, wallTime(zone, 2026, 12, 31, 8, 0), "Fri 2027-01-01 09:00:00"},
        {Preset::tomorrow, wallTime(zone, 2026, 3, 28, 12, 0), "Sun 2026-03-29 09:00:00"},
        // 02:30 does not exist on the 29th; the shifted day still wakes at 09:00.
        {Preset::tomorrow, wallTime(zone, 2026, 3, 28, 2, 30), "Sun 2026-03-29 09:00:00"},
        // 02:30 happens twice on 2026-10-25 (back to winter time).
        {Preset::laterToday, wallTime(zone, 2026, 10, 25, 2, 30), "Sun 2026-10-25 18:00:00"},
        {Preset::tomorrow, wallTime(zone, 2026, 10, 24, 23, 0), "Sun 2026-10-25 09:00:00"},
        {Preset::weekend, wallTime(zone, 2026, 3, 23, 12, 0), "Sat 2026-03-28 09:00:00"},
        {Preset::weekend, wallTime(zone, 2026, 3, 27, 20, 0), "Sat 2026-03-28 09:00:00"},
        {Preset::weekend, wallTime(zone, 2026, 3, 28, 8, 0), "Sat 2026-03-28 09:00:00"},
        {Preset::weekend, wallTime(zone, 2026, 3, 28, 10, 0), "Sun 2026-03-29 09:00:00"},
        {Preset::weekend, wallTime(zone, 2026, 3, 29, 8, 59), "Sun 2026-03-29 09:00:00"},
        {Preset::weekend, wallTime(zone, 2026, 3, 29, 9, 0), "Sat 2026-04-04 09:00:00"},
        {Preset::nextWeek, wallTime(zone, 2026, 3, 23, 8, 0), "Mon 2026-03-23 09:00:00"},
        {Preset::nextWeek, wallTime(zone, 2026, 3, 23, 9, 0), "Mon 2026-03-30 09:00:00"},
        {Preset::nextWeek, wallTime(zone, 2026, 3, 25, 15, 0), "Mon 2026-03-30 09:00:00"},
        {Preset::nextWeek, wallTime(zone, 2026, 3, 29, 23, 59), "Mon 2026-03-30 09:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(zone, wakeDate(c.preset, c.now, zone)), c.wake)
            << rawValue(c.preset) << " at " << describe(zone, c.now);
}

TEST(MessageSnoozePresetTest, HoursFollowTheCalendarsZone) {
    auto tokyo = calendarIn("Asia/Tokyo");
    auto paris = calendarIn("Europe/Paris");
    // 2026-03-24 16:00 in Paris is already 00:00 on the 25th in Tokyo.
    store::Date now = wallTime(*paris, 2026, 3, 24, 16, 0);
    EXPECT_EQ(describe(*tokyo, wakeDate(Preset::laterToday, now, *tokyo)), "Wed 2026-03-25 18:00:00");
    EXPECT_EQ(describe(*paris, wakeDate(Preset::laterToday, now, *paris)), "Tue 2026-03-24 18:00:00");
}

} // namespace
