#include "varek/foundation/URLComponents.h"

#include "varek/foundation/UnicodeText.h"

#include <algorithm>
#include <cctype>

namespace varek::foundation {

namespace {

bool isAllowedByte(unsigned char byte, bool insideHost) {
    if (byte >= 0x80) {
        return true;
    }
    if (std::isalnum(byte)) {
        return true;
    }
    static constexpr std::string_view allowed = "-._~:/?#@!$&'()*+,;=%";
    if (allowed.find(static_cast<char>(byte)) != std::string_view::npos) {
        return true;
    }
    return insideHost && (byte == '[' || byte == ']');
}

bool isValidComponent(std::string_view text, bool insideHost = false) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!isAllowedByte(byte, insideHost)) {
            return false;
        }
    }
    return true;
}

bool isSchemeText(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

bool parseAuthority(std::string_view authority, URLComponents& url) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const auto userInfo = authority.substr(0, at);
        if (userInfo.find('@') != std::string_view::npos) {
            return false;
        }
        const auto colon = userInfo.find(':');
        url.user = std::string(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) {
            url.password = std::string(userInfo.substr(colon + 1));
        }
        authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    std::optional<std::string_view> port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = authority.substr(0, close + 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            port = rest.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    const auto inner = host.starts_with('[') ? host.substr(1, host.size() - 2) : host;
    if (inner.find_first_of("[]") != std::string_view::npos) {
        return false;
    }
    if (port &&
        !std::all_of(port->begin(), port->end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return false;
    }
    if (port) {
        url.port = std::string(*port);
    }
    url.host = std::string(host);
    return true;
}

} // namespace

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
    URLComponents url;
    std::string_view rest = text;
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        const auto head = rest.substr(0, colon);
        if (head.find_first_of("/?#") == std::string_view::npos) {
            if (!isSchemeText(head)) {
                return std::nullopt;
            }
            url.scheme = std::string(head);
            rest = rest.substr(colon + 1);
        }
    }
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        const auto end = rest.find('/', 2);
        const auto authority = rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
        if (!isValidComponent(authority, true) || !parseAuthority(authority, url)) {
            return std::nullopt;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    url.path = std::string(rest);
    if (!isValidComponent(url.path) || (url.query && !isValidComponent(*url.query)) ||
        (url.fragment && !isValidComponent(*url.fragment))) {
        return std::nullopt;
    }
    return url;
}

std::optional<std::string> URLComponents::decodedHost() const {
    if (!host) {
        return std::nullopt;
    }
    std::string value = percentDecoded(*host).value_or(*host);
    if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

} // namespace varek::foundation
