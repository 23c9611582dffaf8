#include "ostrel/mime/EmailAddress.h"

#include "ostrel/mime/HeaderEncoding.h"
#include "ostrel/mime/MimeFields.h"
#include "ostrel/text/Regex.h"
#include "ostrel/text/Unicode.h"

#include <unicode/uchar.h>

namespace ostrel::mime {

std::optional<EmailAddress> EmailAddress::parse(std::string_view text) {
    if (text.find('@') != std::string_view::npos && text.find('<') == std::string_view::npos) {
        return EmailAddress(std::nullopt, std::string(text));
    }
    static const auto pattern = text::Regex::compile(R"re((?:"([^"]+)"|([^<]+))\s*<([^>]+)>)re");
    if (!pattern) {
        return std::nullopt;
    }
    const auto match = pattern->search(text);
    if (!match) {
        return std::nullopt;
    }
    std::string address(match->group(text, 3));
    if (match->matched(1)) {
        return EmailAddress(std::string(match->group(text, 1)), std::move(address));
    }
    return EmailAddress(std::string(text::trimHorizontalWhitespace(match->group(text, 2))), std::move(address));
}

std::string EmailAddress::headerValue(const std::optional<std::string>& name, std::string_view address) {
    // Angle brackets cannot be part of an address; kept, they would close
    // the address early and let the rest read as another recipient.
    std::string cleanAddress;
    for (const char c : headerSafeText(address)) {
        if (c != '<' && c != '>') {
            cleanAddress += c;
        }
    }
    const auto cleanName = name ? headerSafeText(*name) : std::string();
    if (cleanName.empty()) {
        // A bare address holding a list separator, white space or quotes is
        // bracketed, so that it stays one address.
        if (cleanAddress.find_first_of(" ,;:\"()[]\\") == std::string::npos) {
            return cleanAddress;
        }
        return "<" + cleanAddress + ">";
    }
    // A name is a quoted string or encoded words, never raw text: an ASCII
    // name that looks like an encoded word is encoded too, or a reader would
    // decode it into text of its own choosing (brackets, commas, recipients).
    const auto encoded = encodeHeaderText(cleanName);
    if (encoded != cleanName || cleanName.find("=?") != std::string::npos) {
        return encodedHeaderWords(cleanName) + " <" + cleanAddress + ">";
    }
    std::string escaped;
    escaped.reserve(cleanName.size() + 2);
    for (char c : cleanName) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
        }
        escaped += c;
    }
    return "\"" + escaped + "\" <" + cleanAddress + ">";
}

std::string EmailAddress::headerValue() const {
    return headerValue(name, address);
}

bool EmailAddress::isValid(std::string_view text) {
    // Any label of the host may hold digits and inner hyphens
    // (mail.my-company.example); the last one must start with a letter and
    // have two characters at least, which keeps out numeric and one-letter
    // top-level labels.
    static const auto pattern = text::Regex::compile(
        "^(?:[a-zA-Z0-9](?:[a-zA-Z0-9._%+-]{0,61}[a-zA-Z0-9])?@\n"
        "[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?\n"
        "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*\n"
        "\\.[a-zA-Z](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9]))$",
        text::Regex::allowCommentsAndWhitespace);
    if (pattern) {
        return pattern->search(text).has_value();
    }
    if (text.find('@') == std::string_view::npos || text.front() == '@' || text.back() == '@') {
        return false;
    }
    std::size_t pieces = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('@', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            ++pieces;
        }
        start = end + 1;
    }
    return pieces == 2;
}

std::string EmailAddress::displayForm() const {
    if (!name || name->empty()) {
        return address;
    }
    bool plain = true;
    text::forEachCodePoint(*name, [&](char32_t c, std::size_t, std::size_t) {
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
        const bool allowed = (mask & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK)) != 0 ||
                             u_isUWhiteSpace(static_cast<UChar32>(c));
        plain = plain && allowed;
    });
    if (plain) {
        return *name + " <" + address + ">";
    }
    return "\"" + *name + "\" <" + address + ">";
}

std::size_t EmailAddress::hashValue() const {
    std::hash<std::string> hasher;
    std::size_t seed = name ? 1 : 0;
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    if (name) {
        mix(hasher(text::nfc(*name)));
    }
    mix(hasher(text::nfc(address)));
    return seed;
}

bool operator==(const EmailAddress& a, const EmailAddress& b) {
    if (a.name.has_value() != b.name.has_value()) {
        return false;
    }
    if (a.name && !text::canonicallyEqual(*a.name, *b.name)) {
        return false;
    }
    return text::canonicallyEqual(a.address, b.address);
}

} // namespace ostrel::mime
