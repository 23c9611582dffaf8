#include "varek/foundation/Localization.h"

#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace varek::foundation {

namespace {

std::shared_mutex tableMutex;
Localization::Table activeTable;

// Length of the conversion that starts at `format[pos]` (just past '%' and
// any position), or 0 when none of the known conversions starts there.
std::size_t conversionLength(std::string_view format, std::size_t pos) {
    static constexpr std::string_view conversions[] = {"lld", "llu", "ld", "lu", "@", "s", "d", "u", "i"};
    for (auto conversion : conversions) {
        if (format.substr(pos, conversion.size()) == conversion) {
            return conversion.size();
        }
    }
    return 0;
}

} // namespace

void Localization::installTable(Table table) {
    std::unique_lock lock(tableMutex);
    activeTable = std::move(table);
}

std::string Localization::text(std::string_view key, std::string_view englishDefault) {
    std::shared_lock lock(tableMutex);
    if (auto found = activeTable.find(std::string(key)); found != activeTable.end()) {
        return found->second;
    }
    return std::string(englishDefault);
}

std::string Localization::format(std::string_view key, std::string_view englishDefault,
                                 std::initializer_list<std::string_view> arguments) {
    return formatPlaceholders(text(key, englishDefault), arguments);
}

std::string formatPlaceholders(std::string_view format, std::initializer_list<std::string_view> arguments) {
    const std::vector<std::string_view> args(arguments);
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    std::size_t nextArgument = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            ++i;
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        std::size_t pos = i + 1;
        std::size_t index = nextArgument;
        bool positional = false;
        std::size_t digits = pos;
        while (digits < format.size() && std::isdigit(static_cast<unsigned char>(format[digits]))) {
            ++digits;
        }
        // Three digits are more positions than any format has; a longer run
        // is not a position.
        if (digits > pos && digits - pos <= 3 && digits < format.size() && format[digits] == '$') {
            index = std::stoul(std::string(format.substr(pos, digits - pos))) - 1;
            positional = true;
            pos = digits + 1;
        }
        const std::size_t length = conversionLength(format, pos);
        if (length == 0) {
            out += c;
            ++i;
            continue;
        }
        if (index < args.size()) {
            out += args[index];
        }
        if (!positional) {
            ++nextArgument;
        }
        i = pos + length;
    }
    return out;
}

} // namespace varek::foundation
