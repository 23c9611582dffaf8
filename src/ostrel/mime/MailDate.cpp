#include "ostrel/mime/MailDate.h"

#include <unicode/datefmt.h>
#include <unicode/timezone.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace ostrel::mime {

namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 12> monthAbbreviations = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 12> monthNames = {"january",   "february", "march",    "april",
                                                         "may",       "june",     "july",     "august",
                                                         "september", "october",  "november", "december"};
constexpr std::array<std::string_view, 7> dayAbbreviations = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::array<std::string_view, 7> dayNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                      "thursday", "friday", "saturday"};

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equalsIgnoringCase(std::string_view text, std::string_view lowerName) {
    if (text.size() != lowerName.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lowerASCII(text[i]) != lowerName[i]) {
            return false;
        }
    }
    return true;
}

// 1 to 12, or 0 when the word names no month.
int monthNumber(std::string_view word) {
    for (std::size_t i = 0; i < monthNames.size(); ++i) {
        if (equalsIgnoringCase(word, monthAbbreviations[i]) || equalsIgnoringCase(word, monthNames[i])) {
            return static_cast<int>(i) + 1;
        }
    }
    return equalsIgnoringCase(word, "sept") ? 9 : 0;
}

bool isDayName(std::string_view word) {
    for (std::size_t i = 0; i < dayNames.size(); ++i) {
        if (equalsIgnoringCase(word, dayAbbreviations[i]) || equalsIgnoringCase(word, dayNames[i])) {
            return true;
        }
    }
    return false;
}

// The obsolete zone names of RFC 5322 section 4.3, in minutes east of UTC.
// Every other name (the military letters included) reads as +0000, as the
// section asks.
int namedZoneMinutes(std::string_view name) {
    struct Zone {
        std::string_view name;
        int hours;
    };
    static constexpr Zone zones[] = {{"ut", 0},   {"gmt", 0},  {"est", -5}, {"edt", -4}, {"cst", -6},
                                     {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
    for (const auto& zone : zones) {
        if (equalsIgnoringCase(name, zone.name)) {
            return zone.hours * 60;
        }
    }
    return 0;
}

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return position_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[position_]; }
    bool consume(char c) {
        if (peek() != c || atEnd()) {
            return false;
        }
        ++position_;
        return true;
    }

    // White space, folding and (nested) comments; false for a comment that
    // never closes.
    bool skipCFWS() {
        while (!atEnd()) {
            const char c = text_[position_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++position_;
            } else if (c == '(') {
                if (!skipComment()) {
                    return false;
                }
            } else {
                break;
            }
        }
        return true;
    }

    // Between `least` and `most` digits; nothing when fewer, or when more
    // follow.
    std::optional<int> digits(std::size_t least, std::size_t most, std::size_t* read = nullptr) {
        std::size_t count = 0;
        int value = 0;
        while (!atEnd() && isDigit(text_[position_])) {
            if (++count > most) {
                return std::nullopt;
            }
            value = value * 10 + (text_[position_] - '0');
            ++position_;
        }
        if (count < least) {
            return std::nullopt;
        }
        if (read) {
            *read = count;
        }
        return value;
    }

    std::string_view letters() {
        const auto begin = position_;
        while (!atEnd() && isLetter(text_[position_])) {
            ++position_;
        }
        return text_.substr(begin, position_ - begin);
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

private:
    bool skipComment() {
        int depth = 0;
        while (!atEnd()) {
            const char c = text_[position_++];
            if (c == '\\') {
                ++position_;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                return true;
            }
        }
        return false;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// Second 60 is a leap second and gives the next second; above 60 counts as
// 59. Nothing for impossible fields and for dates the clock cannot hold
// (about 1678 to 2261).
std::optional<MailTime> composedTime(int year, int month, int day, int hour, int minute, int second,
                                     int zoneOffsetMinutes) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || year < -30000 || year > 30000) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) {
        return std::nullopt;
    }
    const int usedSecond = second >= 60 ? 59 : second;
    const std::int64_t leap = second == 60 ? 1 : 0;
    const std::int64_t total = static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) * 86400 +
                               hour * 3600 + minute * 60 + usedSecond + leap -
                               static_cast<std::int64_t>(zoneOffsetMinutes) * 60;
    constexpr std::int64_t limit = duration_cast<seconds>(MailTime::duration::max()).count() - 1;
    if (total > limit || total < -limit) {
        return std::nullopt;
    }
    return MailTime(duration_cast<MailTime::duration>(seconds(total)));
}

int expandedYear(int year, std::size_t digitCount) {
    if (digitCount == 2) {
        return year < 50 ? 2000 + year : 1900 + year;
    }
    if (digitCount == 3) {
        return 1900 + year;
    }
    return year;
}

std::optional<int> numericZone(Cursor& cursor) {
    const bool negative = cursor.peek() == '-';
    if (!cursor.consume('+') && !cursor.consume('-')) {
        return std::nullopt;
    }
    const auto zone = cursor.digits(4, 4);
    if (!zone || *zone % 100 > 59) {
        return std::nullopt;
    }
    const int minutes = *zone / 100 * 60 + *zone % 100;
    return negative ? -minutes : minutes;
}

} // namespace

std::optional<MailTime> parseMailDate(std::string_view value) {
    Cursor cursor(value);
    if (!cursor.skipCFWS()) {
        return std::nullopt;
    }
    if (Cursor::isLetter(cursor.peek())) {
        if (!isDayName(cursor.letters()) || !cursor.skipCFWS()) {
            return std::nullopt;
        }
        cursor.consume(',');
        if (!cursor.skipCFWS()) {
            return std::nullopt;
        }
    }
    const auto day = cursor.digits(1, 2);
    if (!day || !cursor.skipCFWS()) {
        return std::nullopt;
    }
    const int month = monthNumber(cursor.letters());
    if (month == 0 || !cursor.skipCFWS()) {
        return std::nullopt;
    }
    std::size_t yearDigits = 0;
    const auto year = cursor.digits(2, 4, &yearDigits);
    if (!year || !cursor.skipCFWS()) {
        return std::nullopt;
    }
    const auto hour = cursor.digits(1, 2);
    if (!hour || !cursor.skipCFWS() || !cursor.consume(':') || !cursor.skipCFWS()) {
        return std::nullopt;
    }
    const auto minute = cursor.digits(2, 2);
    if (!minute || !cursor.skipCFWS()) {
        return std::nullopt;
    }
    int second = 0;
    if (cursor.consume(':')) {
        const auto read = cursor.skipCFWS() ? cursor.digits(2, 2) : std::nullopt;
        if (!read || !cursor.skipCFWS()) {
            return std::nullopt;
        }
        second = *read;
    }
    if (second > 60) {
        return std::nullopt;
    }
    // A date without a zone is not RFC 5322, but mail carries it; it reads
    // as UTC rather than as no date at all.
    int zoneMinutes = 0;
    if (cursor.peek() == '+' || cursor.peek() == '-') {
        const auto zone = numericZone(cursor);
        if (!zone || !cursor.skipCFWS()) {
            return std::nullopt;
        }
        zoneMinutes = *zone;
        // "+0100 CET": the name only repeats what the number says.
        if (Cursor::isLetter(cursor.peek())) {
            const auto name = cursor.letters();
            if (name.size() > 5 || !cursor.skipCFWS()) {
                return std::nullopt;
            }
        }
    } else if (Cursor::isLetter(cursor.peek())) {
        const auto name = cursor.letters();
        if (name.size() > 5 || !cursor.skipCFWS()) {
            return std::nullopt;
        }
        zoneMinutes = namedZoneMinutes(name);
    }
    if (!cursor.atEnd()) {
        return std::nullopt;
    }
    return composedTime(expandedYear(*year, yearDigits), month, *day, *hour, *minute, second, zoneMinutes);
}

std::optional<MailTime> parseInternalDate(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    Cursor cursor(value);
    cursor.consume(' ');
    const auto day = cursor.digits(1, 2);
    if (!day || !cursor.consume('-')) {
        return std::nullopt;
    }
    const auto monthName = cursor.letters();
    const int month = monthName.size() == 3 ? monthNumber(monthName) : 0;
    if (month == 0 || !cursor.consume('-')) {
        return std::nullopt;
    }
    const auto year = cursor.digits(4, 4);
    if (!year || !cursor.consume(' ')) {
        return std::nullopt;
    }
    const auto hour = cursor.digits(2, 2);
    const auto minute = hour && cursor.consume(':') ? cursor.digits(2, 2) : std::nullopt;
    const auto second = minute && cursor.consume(':') ? cursor.digits(2, 2) : std::nullopt;
    if (!second || !cursor.consume(' ')) {
        return std::nullopt;
    }
    const auto zone = numericZone(cursor);
    if (!zone || !cursor.atEnd()) {
        return std::nullopt;
    }
    return dateFromComponents(*year, month, *day, *hour, *minute, *second, *zone);
}

std::optional<MailTime> dateFromComponents(int year, int month, int day, int hour, int minute, int second,
                                           int zoneOffsetMinutes) {
    constexpr int maximumOffsetMinutes = 18 * 60;
    if (zoneOffsetMinutes < -maximumOffsetMinutes || zoneOffsetMinutes > maximumOffsetMinutes) {
        return std::nullopt;
    }
    return composedTime(year, month, day, hour, minute, second, zoneOffsetMinutes);
}

std::string displayDateString(MailTime date) {
    std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kLong, icu::DateFormat::kLong, icu::Locale::getDefault()));
    if (!formatter) {
        return {};
    }
    icu::UnicodeString out;
    formatter->format(std::chrono::duration<double, std::milli>(date.time_since_epoch()).count(), out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

namespace {

// The fixed en_US_POSIX form "EEE, dd MMM yyyy HH:mm:ss Z", written by hand:
// only the zone's offset needs ICU.
std::string mimeDateStringIn(MailTime date, const icu::TimeZone* zone) {
    int offsetMinutes = 0;
    if (zone) {
        UErrorCode status = U_ZERO_ERROR;
        std::int32_t raw = 0;
        std::int32_t daylight = 0;
        zone->getOffset(std::chrono::duration<double, std::milli>(date.time_since_epoch()).count(), false, raw,
                        daylight, status);
        if (U_SUCCESS(status)) {
            offsetMinutes = (raw + daylight) / 60000;
        }
    }
    const auto local = floor<seconds>(date) + minutes(offsetMinutes);
    const auto days = floor<std::chrono::days>(local);
    const year_month_day ymd(days);
    const hh_mm_ss time(local - days);
    static constexpr std::array<std::string_view, 7> weekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int absoluteOffset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char buffer[64];
    const int written =
        std::snprintf(buffer, sizeof buffer, "%.3s, %02u %.3s %04d %02d:%02d:%02d %c%02d%02d",
                      weekdays[weekday(days).c_encoding()].data(), static_cast<unsigned>(ymd.day()),
                      months[static_cast<unsigned>(ymd.month()) - 1].data(), static_cast<int>(ymd.year()),
                      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()), offsetMinutes < 0 ? '-' : '+', absoluteOffset / 60,
                      absoluteOffset % 60);
    return std::string(buffer, written > 0 ? static_cast<std::size_t>(written) : 0);
}

} // namespace

std::string mimeDateString(MailTime date) {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    return mimeDateStringIn(date, zone.get());
}

std::string mimeDateString(MailTime date, std::string_view timeZoneID) {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(timeZoneID.data(), static_cast<std::int32_t>(timeZoneID.size())))));
    return mimeDateStringIn(date, zone.get());
}

} // namespace ostrel::mime
