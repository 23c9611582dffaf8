#pragma once

// Dates of mail headers and of IMAP internal dates.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::mime {

using MailTime = std::chrono::system_clock::time_point;

// A Date field value in the RFC 5322 forms seen in practice (with or without
// the day name, seconds, a four- or two-digit year; a trailing comment such
// as "(UTC)" is ignored). Parsing is strict and the whole value must match.
std::optional<MailTime> parseMailDate(std::string_view value);

// An internal date from the codec's components. Nothing for impossible
// dates (30 February, 25 o'clock) and offsets beyond 18 hours; second 60 is
// a leap second and gives the next second, above 60 counts as 59.
std::optional<MailTime> dateFromComponents(int year, int month, int day, int hour, int minute, int second,
                                           int zoneOffsetMinutes);

// Long date and long time in the current locale and time zone.
std::string displayDateString(MailTime date);

// The Date field value written into outgoing messages, in the system time
// zone: "Tue, 05 Mar 2024 14:03:09 +0100". `timeZoneID` picks another zone.
std::string mimeDateString(MailTime date);
std::string mimeDateString(MailTime date, std::string_view timeZoneID);

} // namespace ostrel::mime
