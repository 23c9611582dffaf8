#include "varek/services/imap/IMAPValues.h"
#include "ostrel/text/Unicode.h"
#include "varek/services/imap/IMAPMutationTypes.h"
#include <limits>

namespace varek::services {

namespace {

constexpr std::size_t referencesTextLimit = 262'144;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

std::string upperASCII(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

} // namespace

std::optional<std::string> caseInsensitiveHeaderValue(std::string_view name,
                                                      const std::map<std::string, std::string>& headers) {
    if (auto exact = headers.find(std::string(name)); exact != headers.end()) return exact->second;
    for (const auto& [key, value] : headers) {
        if (ostrel::text::equalsIgnoringASCIICase(key, name)) return value;
    }
    return std::nullopt;
}

const std::string& searchIdentifierPlaceholder() {
    static const std::string placeholder(maximumSearchIdentifierBytes + 1, 'x');
    return placeholder;
}

std::vector<std::string> parseReferenceIDs(const std::optional<std::string>& text) {
    std::vector<std::string> identifiers;
    if (!text || text->empty()) return identifiers;
    if (text->size() > referencesTextLimit) return {searchIdentifierPlaceholder()};
    const std::string_view value = *text;
    std::size_t index = 0;
    while (index < value.size()) {
        if (isSpace(value[index])) {
            ++index;
            continue;
        }
        std::size_t end;
        if (value[index] == '<') {
            end = value.find('>', index);
            end = end == std::string_view::npos ? value.size() : end + 1;
        } else {
            end = index;
            while (end < value.size() && !isSpace(value[end]) && value[end] != '<') ++end;
        }
        identifiers.emplace_back(value.substr(index, end - index));
        index = end;
    }
    return identifiers;
}

void appendSearchIdentifier(std::vector<std::string>& identifiers, std::size_t limit, std::string_view identifier) {
    if (identifiers.size() >= limit) return;
    if (identifier.size() <= maximumSearchIdentifierBytes && !containsControlCharacter(identifier)) {
        identifiers.emplace_back(identifier);
    } else {
        identifiers.push_back(searchIdentifierPlaceholder());
    }
}

std::optional<std::int64_t> appendLimitFromCapabilities(const std::vector<std::string>& capabilities) {
    for (const auto& capability : capabilities) {
        const auto equals = capability.find('=');
        if (upperASCII(std::string_view(capability).substr(0, equals)) != "APPENDLIMIT") continue;
        if (equals == std::string::npos) continue;
        const std::string_view value = std::string_view(capability).substr(equals + 1);
        if (value.empty() || !isASCIIDigits(value)) continue;
        std::int64_t number = 0;
        bool overflow = false;
        for (char digit : value) {
            const int d = digit - '0';
            if (number > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
                overflow = true;
                break;
            }
            number = number * 10 + d;
        }
        if (!overflow && number > 0) return number;
    }
    return std::nullopt;
}

} // namespace varek::services
