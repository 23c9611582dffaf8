#include "ostrel/mime/MailDate.h"

#include "ostrel/text/Regex.h"

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

#include <array>
#include <memory>

namespace ostrel::mime {

namespace {

const icu::Locale& posixLocale() {
    static const icu::Locale locale("en_US_POSIX");
    return locale;
}

// Nothing for dates the clock cannot hold (about 1678 to 2261).
std::optional<MailTime> fromUDate(UDate date) {
    constexpr double limit = 9.2e12; // milliseconds; the clock counts nanoseconds in 64 bits
    if (!(date > -limit && date < limit)) {
        return std::nullopt;
    }
    return MailTime(std::chrono::duration_cast<MailTime::duration>(std::chrono::duration<double, std::milli>(date)));
}

UDate toUDate(MailTime date) {
    return std::chrono::duration<double, std::milli>(date.time_since_epoch()).count();
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Formatters are costly to build and not thread-safe: one set per thread.
std::array<std::unique_ptr<icu::SimpleDateFormat>, 6>& headerFormatters() {
    thread_local std::array<std::unique_ptr<icu::SimpleDateFormat>, 6> formatters = [] {
        static constexpr const char* patterns[] = {
            "EEE, d MMM yyyy HH:mm:ss Z", "EEE, d MMM yyyy HH:mm Z", "d MMM yyyy HH:mm:ss Z",
            "d MMM yyyy HH:mm Z",         "EEE, d MMM yy HH:mm:ss Z", "EEE, d MMM yy HH:mm Z",
        };
        std::array<std::unique_ptr<icu::SimpleDateFormat>, 6> made;
        for (std::size_t i = 0; i < made.size(); ++i) {
            UErrorCode status = U_ZERO_ERROR;
            auto formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(patterns[i]), posixLocale(), status);
            if (U_FAILURE(status)) {
                continue;
            }
            formatter->adoptCalendar(new icu::GregorianCalendar(icu::TimeZone::getGMT()->clone(), posixLocale(), status));
            formatter->setTimeZone(*icu::TimeZone::getGMT());
            formatter->setLenient(false);
            if (U_SUCCESS(status)) {
                made[i] = std::move(formatter);
            }
        }
        return made;
    }();
    return formatters;
}

} // namespace

// 1000-01-01T00:00:00Z in ICU milliseconds.
constexpr UDate yearOneThousand = -30610224000000.0;

std::optional<MailTime> parseMailDate(std::string_view value) {
    static const auto trailingComment = text::Regex::compile(R"(\s*\([^)]+\)\s*$)");
    const auto cleaned = trailingComment ? trailingComment->replacingMatches(value, "") : std::string(value);
    const auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(cleaned.data(), static_cast<std::int32_t>(cleaned.size())));
    auto& formatters = headerFormatters();
    for (std::size_t i = 0; i < formatters.size(); ++i) {
        auto& formatter = formatters[i];
        if (!formatter) {
            continue;
        }
        icu::ParsePosition position(0);
        const UDate date = formatter->parse(source, position);
        if (position.getErrorIndex() >= 0 || position.getIndex() != source.length()) {
            continue;
        }
        // A four-digit-year pattern reads "24" as the year 24; leave such a
        // value to the two-digit-year patterns that follow.
        const bool fourDigitPattern = i < 4;
        if (fourDigitPattern && date < yearOneThousand) {
            continue;
        }
        return fromUDate(date);
    }
    return std::nullopt;
}

std::optional<MailTime> dateFromComponents(int year, int month, int day, int hour, int minute, int second,
                                           int zoneOffsetMinutes) {
    constexpr int maximumOffsetMinutes = 18 * 60;
    if (zoneOffsetMinutes < -maximumOffsetMinutes || zoneOffsetMinutes > maximumOffsetMinutes) {
        return std::nullopt;
    }
    const int usedSecond = second >= 60 ? 59 : second;
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(new icu::SimpleTimeZone(zoneOffsetMinutes * 60 * 1000, "offset"), posixLocale(),
                                    status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    calendar.clear();
    calendar.set(year, month - 1, day, hour, minute, usedSecond);
    const UDate built = calendar.getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    calendar.setTime(built, status);
    const bool same = calendar.get(UCAL_EXTENDED_YEAR, status) == year &&
                      calendar.get(UCAL_MONTH, status) == month - 1 && calendar.get(UCAL_DATE, status) == day &&
                      calendar.get(UCAL_HOUR_OF_DAY, status) == hour && calendar.get(UCAL_MINUTE, status) == minute &&
                      calendar.get(UCAL_SECOND, status) == usedSecond;
    if (U_FAILURE(status) || !same) {
        return std::nullopt;
    }
    auto result = fromUDate(built);
    if (result && second == 60) {
        *result += std::chrono::seconds(1);
    }
    return result;
}

std::string displayDateString(MailTime date) {
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kLong, icu::Locale::getDefault()));
    if (!formatter) {
        return {};
    }
    icu::UnicodeString out;
    formatter->format(toUDate(date), out);
    return utf8(out);
}

namespace {

std::string mimeDateStringIn(MailTime date, icu::TimeZone* zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(icu::UnicodeString("EEE, dd MMM yyyy HH:mm:ss Z"), posixLocale(), status);
    if (U_FAILURE(status)) {
        delete zone;
        return {};
    }
    formatter.adoptTimeZone(zone);
    icu::UnicodeString out;
    formatter.format(toUDate(date), out);
    return utf8(out);
}

} // namespace

std::string mimeDateString(MailTime date) {
    return mimeDateStringIn(date, icu::TimeZone::createDefault());
}

std::string mimeDateString(MailTime date, std::string_view timeZoneID) {
    return mimeDateStringIn(date, icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                                      icu::StringPiece(timeZoneID.data(), static_cast<std::int32_t>(timeZoneID.size())))));
}

} // namespace ostrel::mime
