#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace varek::viewmodels {

// The font design of the reader's text. Raw values equal the case names.
enum class ReaderFontFamily { system, serif, monospaced };

inline constexpr std::array<ReaderFontFamily, 3> allReaderFontFamilies{
    ReaderFontFamily::system, ReaderFontFamily::serif, ReaderFontFamily::monospaced};

std::string_view rawValue(ReaderFontFamily family);
// Exactly one of the raw values, no case folding; anything else is none.
std::optional<ReaderFontFamily> readerFontFamilyFromRawValue(std::string_view text);
std::string displayName(ReaderFontFamily family);

} // namespace varek::viewmodels
