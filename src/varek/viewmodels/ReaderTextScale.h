#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace varek::viewmodels {

// The reader's text size as a percentage of the body text size; the raw
// value is the percentage.
enum class ReaderTextScale : std::int64_t {
    smaller = 90,
    standard = 100,
    larger = 115,
    extraLarge = 130,
    maximum = 150
};

inline constexpr std::array<ReaderTextScale, 5> allReaderTextScales{
    ReaderTextScale::smaller, ReaderTextScale::standard, ReaderTextScale::larger, ReaderTextScale::extraLarge,
    ReaderTextScale::maximum};

inline std::int64_t rawValue(ReaderTextScale scale) { return std::int64_t(scale); }
// The case of exactly this percentage, or none; no rounding.
std::optional<ReaderTextScale> readerTextScaleFromExactRawValue(std::int64_t percent);
// What a stored percentage reads as: its case, and the standard size for
// any percentage that has none.
ReaderTextScale readerTextScaleFromRawValue(std::int64_t percent);
std::string displayName(ReaderTextScale scale);

} // namespace varek::viewmodels
