#include "varek/foundation/ByteCountFormatter.h"

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <cstdlib>

namespace varek::foundation {

std::string formatByteCount(std::int64_t bytes) {
    struct Step {
        double size;
        icu::MeasureUnit unit;
        int fractionDigits;
    };
    const Step steps[] = {
        {1e12, icu::MeasureUnit::getTerabyte(), 2},
        {1e9, icu::MeasureUnit::getGigabyte(), 2},
        {1e6, icu::MeasureUnit::getMegabyte(), 1},
        {1e3, icu::MeasureUnit::getKilobyte(), 0},
    };
    auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale::getDefault());
    double value = static_cast<double>(bytes);
    icu::number::LocalizedNumberFormatter chosen =
        formatter.unit(icu::MeasureUnit::getByte()).unitWidth(UNUM_UNIT_WIDTH_FULL_NAME).precision(
            icu::number::Precision::integer());
    for (const auto& step : steps) {
        if (std::abs(value) >= step.size) {
            value /= step.size;
            chosen = formatter.unit(step.unit)
                         .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                         .precision(icu::number::Precision::maxFraction(step.fractionDigits));
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto text = chosen.formatDouble(value, status).toString(status);
    if (U_FAILURE(status)) {
        return std::to_string(bytes) + " bytes";
    }
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

} // namespace varek::foundation
