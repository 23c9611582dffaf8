#include "ostrel/mime/TextUtilities.h"

#include "ostrel/text/Regex.h"
#include "ostrel/text/Unicode.h"

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

namespace ostrel::mime {

namespace {

std::string formattedMeasure(const icu::Locale& locale, double value, const icu::MeasureUnit& unit,
                             UNumberUnitWidth width, int fractionDigits, std::int64_t byteCount) {
    UErrorCode status = U_ZERO_ERROR;
    const auto formatted = icu::number::NumberFormatter::withLocale(locale)
                               .unit(unit)
                               .unitWidth(width)
                               .precision(icu::number::Precision::maxFraction(fractionDigits))
                               .formatDouble(value, status);
    if (U_FAILURE(status)) {
        return std::to_string(byteCount) + " bytes";
    }
    std::string out;
    formatted.toString(status).toUTF8String(out);
    return out;
}

} // namespace

std::string formattedByteCount(std::string_view locale, std::int64_t byteCount) {
    icu::MeasureUnit unit = icu::MeasureUnit::getByte();
    double value = static_cast<double>(byteCount);
    const auto magnitude = byteCount < 0 ? -byteCount : byteCount;
    if (magnitude > 999'999'999) {
        unit = icu::MeasureUnit::getGigabyte();
        value /= 1e9;
    } else if (magnitude > 999'999) {
        unit = icu::MeasureUnit::getMegabyte();
        value /= 1e6;
    } else if (magnitude > 999) {
        unit = icu::MeasureUnit::getKilobyte();
        value /= 1e3;
    }
    return formattedMeasure(icu::Locale(std::string(locale).c_str()), value, unit, UNUM_UNIT_WIDTH_SHORT, 1, byteCount);
}

std::string formattedFileSize(std::int64_t byteCount) {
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
    const double value = static_cast<double>(byteCount);
    for (const auto& step : steps) {
        if (std::abs(value) >= step.size) {
            return formattedMeasure(icu::Locale::getDefault(), value / step.size, step.unit, UNUM_UNIT_WIDTH_SHORT,
                                    step.fractionDigits, byteCount);
        }
    }
    return formattedMeasure(icu::Locale::getDefault(), value, icu::MeasureUnit::getByte(), UNUM_UNIT_WIDTH_FULL_NAME, 0,
                            byteCount);
}

std::string redactingCredentials(std::string_view keyword, std::string_view line) {
    const std::string pattern = "(^\\s*\\w+\\s+" + std::string(keyword) + "\\b|^\\s*" + std::string(keyword) + "\\b)";
    std::optional<std::size_t> end;
    if (const auto regex = text::Regex::compile(pattern, text::Regex::caseInsensitive)) {
        if (const auto match = regex->search(line)) {
            end = match->end();
        }
    } else {
        const auto loweredLine = text::toLowerASCII(line);
        const auto loweredKeyword = text::toLowerASCII(keyword);
        if (const auto found = loweredLine.find(loweredKeyword); found != std::string::npos && !keyword.empty()) {
            end = found + keyword.size();
        }
    }
    if (!end || *end >= line.size()) {
        return std::string(line);
    }
    return std::string(line.substr(0, *end)) + " [credentials redacted]";
}

std::string sanitizedFileName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (std::string_view(":/\\?%*|\"<>").find(c) == std::string_view::npos) {
            out += c;
        }
    }
    return out;
}

namespace {

// The system's media-types table when present, after a built-in core so
// that the common types answer the same everywhere.
struct TypeRegistry {
    std::map<std::string, std::string> typeByExtension;
    std::map<std::string, std::string> extensionByType;

    void add(const std::string& type, const std::string& extension) {
        typeByExtension.emplace(extension, type);
        extensionByType.emplace(type, extension);
    }
};

const TypeRegistry& typeRegistry() {
    static const TypeRegistry registry = [] {
        TypeRegistry made;
        const std::vector<std::pair<std::string, std::string>> core = {
            {"application/pdf", "pdf"},
            {"image/jpeg", "jpeg"},
            {"image/jpeg", "jpg"},
            {"image/png", "png"},
            {"image/gif", "gif"},
            {"image/svg+xml", "svg"},
            {"image/webp", "webp"},
            {"image/heic", "heic"},
            {"text/plain", "txt"},
            {"text/html", "html"},
            {"text/html", "htm"},
            {"text/csv", "csv"},
            {"text/calendar", "ics"},
            {"text/vcard", "vcf"},
            {"message/rfc822", "eml"},
            {"application/zip", "zip"},
            {"application/json", "json"},
            {"application/xml", "xml"},
            {"application/msword", "doc"},
            {"application/vnd.ms-excel", "xls"},
            {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
            {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
            {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
            {"audio/mpeg", "mp3"},
            {"video/mp4", "mp4"},
            {"application/pgp-signature", "asc"},
        };
        for (const auto& [type, extension] : core) {
            made.add(type, extension);
        }
        std::ifstream table("/etc/mime.types");
        for (std::string line; std::getline(table, line);) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::istringstream fields(line);
            std::string type;
            fields >> type;
            for (std::string extension; fields >> extension;) {
                made.add(type, text::toLowerASCII(extension));
            }
        }
        return made;
    }();
    return registry;
}

} // namespace

std::string mimeTypeForFileExtension(std::string_view extension) {
    const auto& registry = typeRegistry();
    const auto found = registry.typeByExtension.find(text::toLowerASCII(extension));
    return found == registry.typeByExtension.end() ? "application/octet-stream" : found->second;
}

std::optional<std::string> fileExtensionForMIMEType(std::string_view mimeType) {
    const auto& registry = typeRegistry();
    const auto found = registry.extensionByType.find(text::toLowerASCII(mimeType));
    if (found == registry.extensionByType.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace ostrel::mime
