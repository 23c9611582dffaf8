#pragma once

#include "varek/viewmodels/ReaderFontFamily.h"
#include "varek/viewmodels/ReaderTextScale.h"

#include <string_view>

namespace varek::platform {
class UserDefaults;
}

namespace varek::viewmodels {

// The reader's text size and font family as the user chose them, stored in
// the user defaults as their raw values.
struct ReaderAppearanceSettings {
    static constexpr std::string_view textScaleKey = "readerAppearance.textScalePercent.v1";
    static constexpr std::string_view fontFamilyKey = "readerAppearance.fontFamily.v1";

    ReaderTextScale textScale = ReaderTextScale::standard;
    ReaderFontFamily fontFamily = ReaderFontFamily::system;

    // Never fails: a missing, damaged or outdated value, or a defaults file
    // that cannot be read, gives the standard size and the system family.
    static ReaderAppearanceSettings load(const platform::UserDefaults& defaults);
    // Throw the defaults' write error.
    static void storeTextScale(platform::UserDefaults& defaults, ReaderTextScale scale);
    static void storeFontFamily(platform::UserDefaults& defaults, ReaderFontFamily family);

    bool operator==(const ReaderAppearanceSettings&) const = default;
};

} // namespace varek::viewmodels
