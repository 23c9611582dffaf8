#include "varek/viewmodels/ReaderFontFamily.h"

#include "varek/foundation/Localization.h"
#include "varek/model/entities/RawValueTable.h"

namespace varek::viewmodels {

using model::RawValueTable;

namespace {

constexpr RawValueTable<ReaderFontFamily, 3> families{{
    {ReaderFontFamily::system, "system"},
    {ReaderFontFamily::serif, "serif"},
    {ReaderFontFamily::monospaced, "monospaced"},
}};

} // namespace

std::string_view rawValue(ReaderFontFamily family) { return families.rawValue(family); }

std::optional<ReaderFontFamily> readerFontFamilyFromRawValue(std::string_view text) {
    return families.fromRawValue(text);
}

std::string displayName(ReaderFontFamily family) {
    using foundation::Localization;
    switch (family) {
    case ReaderFontFamily::system: return Localization::text("reader.font.system", "System");
    case ReaderFontFamily::serif: return Localization::text("reader.font.serif", "Serif");
    case ReaderFontFamily::monospaced: return Localization::text("reader.font.monospaced", "Monospaced");
    }
    return {};
}

} // namespace varek::viewmodels
