#pragma once

// Dates of mail headers and of IMAP internal dates. The readers run for
// every message a sync lists, so they are small fixed-format parsers that
// build no calendar and allocate nothing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::mime {

using MailTime = std::chrono::system_clock::time_point;

// A Date field value in every form RFC 5322 lets a reader accept, obsolete
// ones included: with or without the day name (and with or without a space
// after its comma), seconds optional and 60 for a leap second, two- and
// three-digit years (below 50 in the 2000s, else the 1900s), named zones
// (UT, GMT, EST, PDT, ...; military and unknown names as +0000), comments
// and folding white space anywhere between the tokens. Also read: a zone
// name after the numeric zone ("+0100 CET"), and full day and month names.
// Nothing for impossible dates and for any other trailing text.
std::optional<MailTime> parseMailDate(std::string_view value);

// An IMAP internal date, "17-Jul-1996 02:44:25 -0700" (the day may be one
// digit or space-padded); surrounding double quotes are allowed.
std::optional<MailTime> parseInternalDate(std::string_view value);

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
