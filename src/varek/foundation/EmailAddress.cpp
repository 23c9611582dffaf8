#include "varek/foundation/EmailAddress.h"

#include "varek/foundation/UnicodeText.h"

#include <algorithm>

namespace varek::foundation {

namespace {

constexpr std::size_t maximumAddressBytes = 254;
constexpr std::size_t maximumLocalPartBytes = 64;
constexpr std::size_t maximumLabelBytes = 63;

bool isLowerAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isLocalPartCharacter(char c) {
    static constexpr std::string_view specials = ".!#$%&'*+-/=?^_`{|}~";
    return isLowerAlphanumeric(c) || specials.find(c) != std::string_view::npos;
}

bool isValidLocalPart(std::string_view local) {
    if (local.size() > maximumLocalPartBytes || local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(local.begin(), local.end(), isLocalPartCharacter);
}

bool isValidLabel(std::string_view label) {
    if (label.empty() || label.size() > maximumLabelBytes || label.front() == '-' || label.back() == '-') {
        return false;
    }
    return std::all_of(label.begin(), label.end(), [](char c) { return isLowerAlphanumeric(c) || c == '-'; });
}

bool isValidDomain(std::string_view domain) {
    std::size_t labels = 0;
    std::string_view last;
    for (std::size_t start = 0;;) {
        const auto dot = domain.find('.', start);
        last = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!isValidLabel(last)) {
            return false;
        }
        ++labels;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return labels >= 2 && last.size() >= 2;
}

} // namespace

std::optional<EmailAddress> parseEmailAddress(std::string_view text) {
    const std::string address = trimmingWhitespaceAndNewlines(lowercased(text));
    if (address.empty() || address.size() > maximumAddressBytes) {
        return std::nullopt;
    }
    const auto at = address.find('@');
    if (at == std::string::npos || address.find('@', at + 1) != std::string::npos) {
        return std::nullopt;
    }
    if (containsWhitespaceOrNewline(address) || at == 0 || at + 1 == address.size()) {
        return std::nullopt;
    }
    std::string_view view(address);
    const auto local = view.substr(0, at);
    const auto domain = view.substr(at + 1);
    if (!isValidLocalPart(local) || !isValidDomain(domain)) {
        return std::nullopt;
    }
    return EmailAddress{std::string(local), std::string(domain)};
}

std::string normalizeEmailAddress(std::string_view text) {
    std::string_view address = text;
    const auto open = text.find('<');
    const auto close = text.find('>');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        address = text.substr(open + 1, close - open - 1);
    }
    return lowercased(trimmingWhitespace(address));
}

} // namespace varek::foundation
