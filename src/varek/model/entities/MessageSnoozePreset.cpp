#include "varek/model/entities/MessageSnoozePreset.h"

#include "varek/foundation/Localization.h"
#include "varek/model/entities/RawValueTable.h"
#include "varek/model/entities/ReferenceDate.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>

namespace varek::model {
namespace {

constexpr RawValueTable<MessageSnoozePreset, 4> presets{{
    {MessageSnoozePreset::laterToday, "Later Today"},
    {MessageSnoozePreset::tomorrow, "Tomorrow Morning"},
    {MessageSnoozePreset::weekend, "This Weekend"},
    {MessageSnoozePreset::nextWeek, "Next Week"},
}};

// A working copy that resolves skipped wall times forward and repeated ones
// to their first occurrence.
class WallClock {
public:
    explicit WallClock(const icu::Calendar& calendar) : calendar_(calendar.clone()) {
        if (calendar_) {
            calendar_->setLenient(true);
            calendar_->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
            calendar_->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
        }
    }

    // n days after `date`; `date` itself when the calendar cannot say.
    store::Date dayShift(store::Date date, int days) {
        if (!calendar_) return date;
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(calendarInstant(date), status);
        calendar_->add(UCAL_DATE, days, status);
        UDate shifted = calendar_->getTime(status);
        return U_SUCCESS(status) ? timestampFromCalendarInstant(shifted) : date;
    }

    // The same day as `date` at h:00:00.
    store::Date atHour(store::Date date, int hour) {
        if (!calendar_) return date;
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(calendarInstant(date), status);
        calendar_->set(UCAL_HOUR_OF_DAY, hour);
        calendar_->set(UCAL_MINUTE, 0);
        calendar_->set(UCAL_SECOND, 0);
        calendar_->set(UCAL_MILLISECOND, 0);
        UDate set = calendar_->getTime(status);
        return U_SUCCESS(status) ? timestampFromCalendarInstant(set) : date;
    }

    std::optional<int> weekday(store::Date date) {
        if (!calendar_) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(calendarInstant(date), status);
        int day = calendar_->get(UCAL_DAY_OF_WEEK, status);
        return U_SUCCESS(status) ? std::optional<int>(day) : std::nullopt;
    }

private:
    std::unique_ptr<icu::Calendar> calendar_;
};

} // namespace

std::string_view rawValue(MessageSnoozePreset preset) { return presets.rawValue(preset); }

std::optional<MessageSnoozePreset> messageSnoozePresetFromRawValue(std::string_view text) {
    return presets.fromRawValue(text);
}

std::string displayName(MessageSnoozePreset preset) {
    using foundation::Localization;
    switch (preset) {
    case MessageSnoozePreset::laterToday: return Localization::text("snooze.preset.later_today", "Later Today");
    case MessageSnoozePreset::tomorrow: return Localization::text("snooze.preset.tomorrow", "Tomorrow Morning");
    case MessageSnoozePreset::weekend: return Localization::text("snooze.preset.weekend", "This Weekend");
    case MessageSnoozePreset::nextWeek: return Localization::text("snooze.preset.next_week", "Next Week");
    }
    return {};
}

std::unique_ptr<icu::Calendar> currentUserCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icu::TimeZone::createDefault(), icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) return nullptr;
    return calendar;
}

store::Date wakeDate(MessageSnoozePreset preset, store::Date now, const icu::Calendar& calendar) {
    WallClock clock(calendar);
    switch (preset) {
    case MessageSnoozePreset::laterToday: {
        store::Date evening = clock.atHour(now, 18);
        if (evening > now) return evening;
        return clock.atHour(clock.dayShift(now, 1), 9);
    }
    case MessageSnoozePreset::tomorrow: return clock.atHour(clock.dayShift(now, 1), 9);
    case MessageSnoozePreset::weekend: {
        int w = clock.weekday(now).value_or(2);
        if (w == 7 || w == 1) {
            store::Date morning = clock.atHour(clock.dayShift(now, 0), 9);
            if (morning > now) return morning;
        }
        int d = (14 - w) % 7;
        if (d == 0) d = 1;
        return clock.atHour(clock.dayShift(now, d), 9);
    }
    case MessageSnoozePreset::nextWeek:
        // The first Monday 09:00 strictly after now lies within eight days.
        for (int days = 0; days <= 7; ++days) {
            store::Date candidate = clock.atHour(clock.dayShift(now, days), 9);
            if (candidate > now && clock.weekday(candidate) == 2) return candidate;
        }
        return now;
    }
    return now;
}

} // namespace varek::model
