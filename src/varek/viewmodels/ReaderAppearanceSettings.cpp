#include "varek/viewmodels/ReaderAppearanceSettings.h"

#include "varek/platform/UserDefaults.h"

namespace varek::viewmodels {

ReaderAppearanceSettings ReaderAppearanceSettings::load(const platform::UserDefaults& defaults) {
    ReaderAppearanceSettings settings;
    try {
        if (auto percent = defaults.integer(textScaleKey)) settings.textScale = readerTextScaleFromRawValue(*percent);
        if (auto family = defaults.string(fontFamilyKey))
            settings.fontFamily = readerFontFamilyFromRawValue(*family).value_or(ReaderFontFamily::system);
    } catch (const platform::UserDefaultsError&) {
        // The reader must open whatever state the defaults file is in.
        return ReaderAppearanceSettings{};
    }
    return settings;
}

void ReaderAppearanceSettings::storeTextScale(platform::UserDefaults& defaults, ReaderTextScale scale) {
    defaults.set(textScaleKey, rawValue(scale));
}

void ReaderAppearanceSettings::storeFontFamily(platform::UserDefaults& defaults, ReaderFontFamily family) {
    defaults.set(fontFamilyKey, std::string(rawValue(family)));
}

} // namespace varek::viewmodels
