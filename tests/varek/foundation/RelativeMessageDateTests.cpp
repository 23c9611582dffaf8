#include "varek/foundation/RelativeMessageDate.h"

#include "varek/foundation/Localization.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

using namespace std::chrono;
using varek::foundation::formatRelativeMessageDate;

namespace {

// Wednesday 2026-03-18 15:00 in New York (daylight time, 19:00 UTC); US weeks
// start on Sunday.
const system_clock::time_point now = sys_days{2026y / March / 18} + 19h;

std::string relative(system_clock::time_point date, const char* locale = "en_US") {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone("America/New_York"));
    // Normalise the narrow no-break space some locales put before AM/PM.
    std::string text = formatRelativeMessageDate(date, now, icu::Locale(locale), *zone);
    for (auto at = text.find("\xE2\x80\xAF"); at != std::string::npos; at = text.find("\xE2\x80\xAF")) {
        text.replace(at, 3, " ");
    }
    return text;
}

} // namespace

TEST(RelativeMessageDateTests, ChoosesTheShortestClearForm) {
    EXPECT_EQ(relative(now - 5h), "10:00 AM");
    EXPECT_EQ(relative(now - 15h + 5min), "12:05 AM"); // today in New York, yesterday in UTC
    EXPECT_EQ(relative(now - 15h - 5min), "Yesterday");
    EXPECT_EQ(relative(now - 48h), "Monday");
    EXPECT_EQ(relative(now + 48h), "Friday");
    EXPECT_EQ(relative(now - 4 * 24h), "Mar 14"); // Saturday of the previous week
    EXPECT_EQ(relative(now + 30 * 24h), "Apr 17");
    EXPECT_EQ(relative(sys_days{2025y / December / 30} + 18h), "Dec 30, 2025");
    EXPECT_EQ(relative(now - 48h, "de_DE"), "Montag");
    EXPECT_EQ(relative(now - 4 * 24h, "de_DE"), "14. M\xC3\xA4rz");
}

TEST(RelativeMessageDateTests, YesterdayIsLocalised) {
    varek::foundation::Localization::installTable({{"date.relative.yesterday", "Gestern"}});
    EXPECT_EQ(relative(now - 24h), "Gestern");
    varek::foundation::Localization::installTable({});
}
