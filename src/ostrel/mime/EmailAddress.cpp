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

std::string EmailAddress::headerValue() const { return headerValue(name, address); }

namespace {

constexpr std::size_t maximumAddressBytes = 254;
constexpr std::size_t maximumLocalPartBytes = 64;
constexpr std::size_t maximumLabelBytes = 63;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// RFC 5322 atext.
bool isAtomCharacter(char c) {
    static constexpr std::string_view specials = "!#$%&'*+-/=?^_`{|}~";
    return isLetter(c) || isDigit(c) || specials.find(c) != std::string_view::npos;
}

bool isDotAtom(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos) {
        return false;
    }
    for (char c : text) {
        if (c != '.' && !isAtomCharacter(c)) {
            return false;
        }
    }
    return true;
}

// RFC 5321 Quoted-string: printable ASCII and space, with '"' and '\' only
// as a quoted pair. An empty one names no mailbox.
bool isQuotedString(std::string_view text) {
    if (text.size() < 3 || text.front() != '"' || text.back() != '"') {
        return false;
    }
    const auto inner = text.substr(1, text.size() - 2);
    for (std::size_t index = 0; index < inner.size(); ++index) {
        const char c = inner[index];
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
        if (c == '\\') {
            if (++index == inner.size() || inner[index] < 0x20 || inner[index] > 0x7e) {
                return false;
            }
        } else if (c == '"') {
            return false;
        }
    }
    return true;
}

bool isLabel(std::string_view label) {
    if (label.empty() || label.size() > maximumLabelBytes || label.front() == '-' || label.back() == '-') {
        return false;
    }
    for (char c : label) {
        if (!isLetter(c) && !isDigit(c) && c != '-') {
            return false;
        }
    }
    return true;
}

bool isDomain(std::string_view domain) {
    std::size_t labels = 0;
    std::string_view last;
    for (std::size_t start = 0;;) {
        const auto dot = domain.find('.', start);
        last = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!isLabel(last)) {
            return false;
        }
        ++labels;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    // A last label of digits would make a dotted IP address pass, and a
    // one-letter one names no top-level domain.
    return labels >= 2 && last.size() >= 2 && isLetter(last.front());
}

} // namespace

std::optional<AddressParts> addressParts(std::string_view text) {
    // The domain holds no "@"; a quoted local part may.
    const auto at = text.rfind('@');
    if (text.size() > maximumAddressBytes || at == std::string_view::npos || at == 0) {
        return std::nullopt;
    }
    const auto local = text.substr(0, at);
    const auto domain = text.substr(at + 1);
    if (local.size() > maximumLocalPartBytes || !(isDotAtom(local) || isQuotedString(local)) || !isDomain(domain)) {
        return std::nullopt;
    }
    return AddressParts{local, domain};
}

bool EmailAddress::isValid(std::string_view text) { return addressParts(text).has_value(); }

std::string EmailAddress::displayForm() const {
    if (!name || name->empty()) {
        return address;
    }
    bool plain = true;
    text::forEachCodePoint(*name, [&](char32_t c, std::size_t, std::size_t) {
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
        const bool allowed =
            (mask & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK)) != 0 || u_isUWhiteSpace(static_cast<UChar32>(c));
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
