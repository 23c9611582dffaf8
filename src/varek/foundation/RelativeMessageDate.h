#pragma once

#include <unicode/uversion.h>

#include <chrono>
#include <string>

U_NAMESPACE_BEGIN
class Locale;
class TimeZone;
U_NAMESPACE_END

namespace varek::foundation {

// The short date of a message-list row: the time for today, "Yesterday",
// the weekday within the current week, month and day within the year, else
// month, day and year, all in the user's locale, calendar and time zone.
std::string formatRelativeMessageDate(std::chrono::system_clock::time_point date);

// The same against a given current time, locale and zone.
std::string formatRelativeMessageDate(std::chrono::system_clock::time_point date,
                                      std::chrono::system_clock::time_point now, const icu::Locale& locale,
                                      const icu::TimeZone& zone);

} // namespace varek::foundation
