#pragma once

#include "varek/store/Value.h"

#include <unicode/calendar.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varek::model {

// The four snooze choices of the message lists. Raw values are the English
// labels, as stored by earlier versions.
enum class MessageSnoozePreset { laterToday, tomorrow, weekend, nextWeek };

inline constexpr std::array<MessageSnoozePreset, 4> allMessageSnoozePresets{
    MessageSnoozePreset::laterToday, MessageSnoozePreset::tomorrow, MessageSnoozePreset::weekend,
    MessageSnoozePreset::nextWeek};

std::string_view rawValue(MessageSnoozePreset preset);
std::optional<MessageSnoozePreset> messageSnoozePresetFromRawValue(std::string_view text);
std::string displayName(MessageSnoozePreset preset);

// The user's calendar: the current default time zone and locale.
std::unique_ptr<icu::Calendar> currentUserCalendar();

// When a message snoozed with `preset` at `now` wakes, by the wall clock of
// `calendar` (its time zone decides the hours). Daylight-saving gaps move
// forward to the next existing time; repeated times take the first.
store::Date wakeDate(MessageSnoozePreset preset, store::Date now, const icu::Calendar& calendar);

} // namespace varek::model
