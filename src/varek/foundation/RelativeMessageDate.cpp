#include "varek/foundation/RelativeMessageDate.h"

#include "varek/foundation/Localization.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <optional>

namespace varek::foundation {

namespace {

UDate toUDate(std::chrono::system_clock::time_point point) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count());
}

struct DayFields {
    int32_t era, year, dayOfYear, yearForWeek, week;
};

std::optional<DayFields> fieldsAt(icu::Calendar& calendar, UDate date) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(date, status);
    DayFields fields{calendar.get(UCAL_ERA, status), calendar.get(UCAL_YEAR, status),
                     calendar.get(UCAL_DAY_OF_YEAR, status), calendar.get(UCAL_YEAR_WOY, status),
                     calendar.get(UCAL_WEEK_OF_YEAR, status)};
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return fields;
}

bool sameDay(const DayFields& a, const DayFields& b) {
    return a.era == b.era && a.year == b.year && a.dayOfYear == b.dayOfYear;
}

std::string formatted(UDate date, const char* skeleton, const icu::Locale& locale, const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format;
    if (skeleton == nullptr) {
        format.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    } else {
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status)) {
            return {};
        }
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
        format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    }
    if (U_FAILURE(status) || !format) {
        return {};
    }
    format->setTimeZone(zone);
    icu::UnicodeString text;
    format->format(date, text);
    std::string out;
    return text.toUTF8String(out);
}

} // namespace

std::string formatRelativeMessageDate(std::chrono::system_clock::time_point date) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    return formatRelativeMessageDate(date, std::chrono::system_clock::now(), icu::Locale::getDefault(), *zone);
}

std::string formatRelativeMessageDate(std::chrono::system_clock::time_point date,
                                      std::chrono::system_clock::time_point now, const icu::Locale& locale,
                                      const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone, locale, status));
    if (U_FAILURE(status) || !calendar) {
        return formatted(toUDate(date), "yMMMd", locale, zone);
    }
    const UDate when = toUDate(date);
    const auto then = fieldsAt(*calendar, when);
    const auto today = fieldsAt(*calendar, toUDate(now));
    calendar->setTime(toUDate(now), status);
    calendar->add(UCAL_DATE, -1, status);
    const auto yesterday = U_SUCCESS(status) ? fieldsAt(*calendar, calendar->getTime(status)) : std::nullopt;
    if (!then || !today) {
        return formatted(when, "yMMMd", locale, zone);
    }
    if (sameDay(*then, *today)) {
        return formatted(when, nullptr, locale, zone);
    }
    if (yesterday && sameDay(*then, *yesterday)) {
        return Localization::text("date.relative.yesterday", "Yesterday");
    }
    if (then->yearForWeek == today->yearForWeek && then->week == today->week) {
        return formatted(when, "EEEE", locale, zone);
    }
    if (then->era == today->era && then->year == today->year) {
        return formatted(when, "MMMd", locale, zone);
    }
    return formatted(when, "yMMMd", locale, zone);
}

} // namespace varek::foundation
