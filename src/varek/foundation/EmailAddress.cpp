#include "varek/foundation/EmailAddress.h"

#include "ostrel/mime/EmailAddress.h"
#include "varek/foundation/UnicodeText.h"

namespace varek::foundation {

std::optional<EmailAddress> parseEmailAddress(std::string_view text) {
    const std::string address = trimmingWhitespaceAndNewlines(lowercased(text));
    const auto parts = ostrel::mime::addressParts(address);
    if (!parts) {
        return std::nullopt;
    }
    return EmailAddress{std::string(parts->localPart), std::string(parts->domain)};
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
