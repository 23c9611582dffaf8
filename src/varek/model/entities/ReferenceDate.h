#pragma once

#include "varek/store/Value.h"

#include <unicode/utypes.h>

#include <chrono>
#include <cmath>
#include <optional>

namespace varek::model {

using store::Uuid;

// Instants of the stored records, at the store's microsecond precision, so
// that a timestamp written as seconds since the reference date (2001-01-01
// 00:00:00 UTC, a number with fraction) reads back equal.
using Timestamp = store::Date;

inline constexpr std::chrono::seconds referenceDateUnixOffset{978307200};

inline Timestamp currentTimestamp() { return store::now(); }

inline double secondsSinceReferenceDate(Timestamp instant) {
    const auto sinceReference = instant.time_since_epoch() - referenceDateUnixOffset;
    return static_cast<double>(sinceReference.count()) / 1e6;
}

inline Timestamp timestampFromReferenceSeconds(double seconds) {
    const auto micros = std::chrono::microseconds(static_cast<long long>(std::llround(seconds * 1e6)));
    return Timestamp(micros + referenceDateUnixOffset);
}

// A number read from outside: none when it is not finite or lies beyond the
// instants a Timestamp can hold, rather than an undefined conversion.
inline std::optional<Timestamp> finiteTimestampFromReferenceSeconds(double seconds) {
    constexpr double limit = 9.0e12;
    if (!std::isfinite(seconds) || std::fabs(seconds) > limit) {
        return std::nullopt;
    }
    return timestampFromReferenceSeconds(seconds);
}

// Instants as ICU calendars take them (milliseconds as a double) and back,
// keeping the store's microseconds through the fraction.
inline UDate calendarInstant(Timestamp instant) {
    return static_cast<UDate>(instant.time_since_epoch().count()) / 1000.0;
}

inline Timestamp timestampFromCalendarInstant(UDate date) {
    return Timestamp(std::chrono::microseconds(std::llround(date * 1000.0)));
}

} // namespace varek::model
