#include "ostrel/imap/codec/Response.h"

#include <cstdio>

namespace ostrel::imap {

namespace {

std::string describeStatus(Status status, const ResponseText& text) {
    auto rest = describeResponseText(text);
    return rest.empty() ? std::string(statusName(status)) : std::string(statusName(status)) + " " + rest;
}

} // namespace

std::string describeResponseText(const ResponseText& text) {
    std::string out;
    if (text.code) {
        out += "[" + text.code->name;
        if (!text.code->arguments.empty()) {
            out += " " + text.code->arguments;
        }
        out += "]";
    }
    if (!text.text.empty()) {
        if (!out.empty()) out += " ";
        out += text.text;
    }
    return out;
}

std::string_view statusName(Status status) {
    switch (status) {
    case Status::ok: return "OK";
    case Status::no: return "NO";
    case Status::bad: return "BAD";
    case Status::preauth: return "PREAUTH";
    case Status::bye: return "BYE";
    }
    return "OK";
}

std::string TaggedResponse::describe() const { return describeStatus(status, text); }
std::string UntaggedStatus::describe() const { return describeStatus(status, text); }

std::optional<std::uint64_t> StatusData::value(std::string_view name) const {
    for (const auto& [key, number] : attributes) {
        if (key == name) {
            return number;
        }
    }
    return std::nullopt;
}

std::string InternalDate::text() const {
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[40];
    int zone = zoneMinutes < 0 ? -zoneMinutes : zoneMinutes;
    std::snprintf(buffer, sizeof buffer, "%02d-%s-%04d %02d:%02d:%02d %c%02d%02d", day,
                  months[(month >= 1 && month <= 12) ? month - 1 : 0], year, hour, minute, second,
                  zoneMinutes < 0 ? '-' : '+', zone / 60, zone % 60);
    return buffer;
}

namespace {

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const auto dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

std::optional<std::chrono::system_clock::time_point> InternalDate::time() const {
    constexpr int maximumOffsetMinutes = 18 * 60;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int usedSecond = second >= 60 ? 59 : second;
    if (zoneMinutes < -maximumOffsetMinutes || zoneMinutes > maximumOffsetMinutes || month < 1 || month > 12 ||
        day < 1 || day > monthDays[month - 1] + (month == 2 && isLeapYear(year)) || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || usedSecond < 0 || year < 0) {
        return std::nullopt;
    }
    auto seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + usedSecond -
                   static_cast<std::int64_t>(zoneMinutes) * 60 + (second == 60 ? 1 : 0);
    // The clock counts nanoseconds in 64 bits.
    constexpr std::int64_t limit = 9'200'000'000;
    if (seconds <= -limit || seconds >= limit) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

} // namespace ostrel::imap
