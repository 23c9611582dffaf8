#include "varek/services/imap/IMAPValues.h"

#include "ostrel/text/Unicode.h"
#include "varek/model/threading/ConversationIdentity.h"
#include "varek/services/imap/IMAPMutationTypes.h"
#include "varek/store/TextFolding.h"

#include <limits>

namespace varek::services {

namespace {

constexpr std::size_t referencesTextLimit = 262'144;
// One more than the identity index takes, so a list past its limit is seen
// as such rather than quietly cut to fit.
constexpr std::size_t referenceIdentifierLimit = 2049;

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
    const bool asciiName = !ostrel::text::containsNonASCIIScalar(name);
    std::optional<std::string> foldedName;
    for (const auto& [key, value] : headers) {
        if (asciiName && !ostrel::text::containsNonASCIIScalar(key)) {
            if (ostrel::text::equalsIgnoringASCIICase(key, name)) return value;
            continue;
        }
        if (!foldedName) foldedName = store::foldText(name, store::foldCase);
        if (store::foldText(key, store::foldCase) == *foldedName) return value;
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
    model::forEachIdentifierToken(*text, [&](std::string_view token) {
        return appendSearchIdentifier(identifiers, referenceIdentifierLimit, token);
    });
    return identifiers;
}

bool appendSearchIdentifier(std::vector<std::string>& identifiers, std::size_t limit, std::string_view identifier) {
    if (identifiers.size() >= limit) return false;
    if (identifier.size() <= maximumSearchIdentifierBytes && !containsControlCharacter(identifier)) {
        identifiers.emplace_back(identifier);
        return identifiers.size() < limit;
    }
    identifiers.push_back(searchIdentifierPlaceholder());
    return false;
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
