#include "varek/viewmodels/ReaderTextScale.h"

#include "varek/foundation/Localization.h"

namespace varek::viewmodels {

std::optional<ReaderTextScale> readerTextScaleFromExactRawValue(std::int64_t percent) {
    for (ReaderTextScale scale : allReaderTextScales) {
        if (rawValue(scale) == percent) return scale;
    }
    return std::nullopt;
}

ReaderTextScale readerTextScaleFromRawValue(std::int64_t percent) {
    return readerTextScaleFromExactRawValue(percent).value_or(ReaderTextScale::standard);
}

std::string displayName(ReaderTextScale scale) {
    using foundation::Localization;
    switch (scale) {
    case ReaderTextScale::smaller: return Localization::text("reader.scale.smaller", "Smaller");
    case ReaderTextScale::standard: return Localization::text("reader.scale.standard", "Standard");
    case ReaderTextScale::larger: return Localization::text("reader.scale.larger", "Larger");
    case ReaderTextScale::extraLarge: return Localization::text("reader.scale.extra_large", "Extra Large");
    case ReaderTextScale::maximum: return Localization::text("reader.scale.maximum", "Largest");
    }
    return {};
}

} // namespace varek::viewmodels
