#include "varek/services/accounts/OAuth2Protocol.h"

#include "varek/foundation/Base64.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/foundation/VarekError.h"

#include <ostrel/text/Unicode.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace varek::services {

using foundation::URLComponents;
using foundation::VarekError;

namespace {

VarekError configurationError(VarekError::Code code, std::string context) {
    return VarekError(VarekError::Domain::configuration, code, std::move(context));
}

VarekError oauthFailed(std::string context) {
    return VarekError(VarekError::Domain::authentication, VarekError::Code::oauthFailed, std::move(context));
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void appendEscaped(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
}

std::string queryEncoded(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            appendEscaped(out, c);
        }
    }
    return out;
}

struct QueryItem {
    std::string name;
    std::optional<std::string> value;
};

std::string decodedOrRaw(std::string_view text) { return foundation::percentDecoded(text).value_or(std::string(text)); }

std::vector<QueryItem> queryItems(const std::optional<std::string>& query) {
    std::vector<QueryItem> items;
    if (!query) return items;
    std::string_view rest = *query;
    while (true) {
        const auto amp = rest.find('&');
        const auto field = rest.substr(0, amp);
        const auto equals = field.find('=');
        QueryItem item{decodedOrRaw(field.substr(0, equals)), std::nullopt};
        if (equals != std::string_view::npos) item.value = decodedOrRaw(field.substr(equals + 1));
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

// The value of the only item named `name`, when there is exactly one and it
// has a value.
std::optional<std::string> soleValue(const std::vector<QueryItem>& items, std::string_view name) {
    const QueryItem* found = nullptr;
    for (const auto& item : items) {
        if (item.name != name) continue;
        if (found) return std::nullopt;
        found = &item;
    }
    return found ? found->value : std::nullopt;
}

template <class Optional>
bool equalIgnoringCaseOrBothAbsent(const Optional& a, const Optional& b) {
    if (!a || !b) return !a && !b;
    return foundation::lowercased(*a) == foundation::lowercased(*b);
}

} // namespace

std::string OAuth2Protocol::base64URL(std::string_view bytes) {
    std::string text = foundation::base64Encoded(bytes);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '+') {
            out += '-';
        } else if (c == '/') {
            out += '_';
        } else if (c != '=') {
            out += c;
        }
    }
    return out;
}

std::string OAuth2Protocol::sha256Digest(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string OAuth2Protocol::codeChallenge(std::string_view verifier) { return base64URL(sha256Digest(verifier)); }

std::string OAuth2Protocol::randomValue(const RandomData& randomData) {
    const auto bytes = randomData(randomByteCount);
    return base64URL(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

PKCEPair OAuth2Protocol::makePKCEPair(const RandomData& randomData) {
    PKCEPair pair;
    pair.verifier = randomValue(randomData);
    pair.challenge = codeChallenge(pair.verifier);
    return pair;
}

std::string OAuth2Protocol::authorizationURL(OAuth2Provider provider, const OAuth2ProviderConfiguration& configuration,
                                             std::string_view endpoint, std::string_view challenge,
                                             std::string_view state, const std::optional<std::string>& nonce) {
    if (configuration.clientID.empty() || configuration.redirectURI.empty()) {
        throw configurationError(VarekError::Code::missingConfiguration, "OAuth2 client registration is incomplete");
    }
    const auto parsed = URLComponents::parse(endpoint);
    if (!parsed) {
        throw configurationError(VarekError::Code::invalidConfiguration,
                                 "Invalid OAuth2 endpoint: " + std::string(endpoint));
    }
    if (!parsed->scheme || !parsed->host || parsed->host->empty() || parsed->user || parsed->password) {
        throw configurationError(VarekError::Code::invalidConfiguration, "Invalid OAuth2 authorization URL");
    }
    std::vector<std::pair<std::string, std::string>> items{
        {"client_id", configuration.clientID},
        {"redirect_uri", configuration.redirectURI},
        {"response_type", "code"},
        {"scope", scopeParameter(provider)},
        {"code_challenge", std::string(challenge)},
        {"code_challenge_method", "S256"},
        {"state", std::string(state)},
        {"prompt", "consent"},
    };
    if (provider == OAuth2Provider::yahoo) {
        if (!nonce || nonce->empty()) {
            throw configurationError(VarekError::Code::missingConfiguration, "Yahoo authorization nonce is missing");
        }
        items.emplace_back("nonce", *nonce);
    }
    if (provider == OAuth2Provider::google) items.emplace_back("access_type", "offline");

    std::string url = *parsed->scheme + "://" + *parsed->host;
    if (parsed->port) url += ":" + *parsed->port;
    url += parsed->path;
    char separator = '?';
    for (const auto& [name, value] : items) {
        url += separator;
        url += queryEncoded(name) + "=" + queryEncoded(value);
        separator = '&';
    }
    return url;
}

bool OAuth2Protocol::callbackMatchesRedirect(const URLComponents& callback, const URLComponents& redirect) {
    return equalIgnoringCaseOrBothAbsent(callback.scheme, redirect.scheme) &&
           equalIgnoringCaseOrBothAbsent(callback.host, redirect.host) && callback.port == redirect.port &&
           callback.path == redirect.path && !callback.user && !callback.password && !callback.fragment;
}

bool OAuth2Protocol::carriesState(const std::optional<std::string>& query, std::string_view expectedState) {
    return soleValue(queryItems(query), "state") == std::optional<std::string>(std::string(expectedState));
}

std::string OAuth2Protocol::validateCallback(std::string_view callbackURL, std::string_view expectedState,
                                             const URLComponents& redirect) {
    const auto callback = URLComponents::parse(callbackURL);
    if (!callback) throw oauthFailed("Invalid callback URL");
    if (!callbackMatchesRedirect(*callback, redirect)) {
        throw oauthFailed("OAuth callback did not match the registered redirect URI");
    }
    if (!carriesState(callback->query, expectedState)) throw oauthFailed("State mismatch - possible CSRF attack");
    auto code = soleValue(queryItems(callback->query), "code");
    if (!code || code->empty()) throw oauthFailed("No authorization code in callback");
    return *code;
}

std::string OAuth2Protocol::formEncodedBody(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& items) {
    const auto encode = [](std::string_view text) {
        std::string out;
        for (unsigned char c : text) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '*') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                appendEscaped(out, c);
            }
        }
        return out;
    };
    std::string body;
    for (const auto& [name, value] : items) {
        if (!body.empty()) body += '&';
        body += encode(name) + "=" + encode(value.value_or(""));
    }
    return body;
}

OAuth2Tokens OAuth2Protocol::decodeTokens(std::string_view body) {
    const VarekError refused(VarekError::Domain::authentication, VarekError::Code::unexpectedResponse,
                             "OAuth2 token response contained invalid credentials");
    if (body.size() > static_cast<std::size_t>(maximumResponseBytes)) throw refused;
    OAuth2Tokens tokens;
    try {
        tokens = OAuth2Tokens::decode(body);
    } catch (const std::exception&) {
        throw refused;
    }
    if (!ostrel::text::equalsIgnoringASCIICase(tokens.tokenType, "Bearer") || tokens.expiresIn <= 0 || tokens.accessToken.empty() ||
        foundation::containsWhitespaceOrNewline(tokens.accessToken) ||
        foundation::containsControlCharacter(tokens.accessToken)) {
        throw refused;
    }
    if (tokens.refreshToken &&
        (tokens.refreshToken->empty() || foundation::containsControlCharacter(*tokens.refreshToken))) {
        throw refused;
    }
    tokens.expiresIn = std::min(tokens.expiresIn, maximumTokenLifetimeSeconds);
    return tokens;
}

std::optional<std::string> OAuth2Protocol::sanitizedServerText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string joined;
    bool pendingSpace = false;
    ostrel::text::forEachCodePoint(*text, [&](char32_t scalar, std::size_t begin, std::size_t end) {
        const auto value = static_cast<UChar32>(scalar);
        if (foundation::isControlCharacter(value) || foundation::isWhitespaceOrNewline(value)) {
            pendingSpace = !joined.empty();
            return;
        }
        if (pendingSpace) joined += ' ';
        pendingSpace = false;
        joined.append(*text, begin, end - begin);
    });
    return foundation::graphemePrefix(joined, maximumServerTextLength);
}

std::optional<std::string> OAuth2Protocol::errorCode(std::string_view body) {
    if (body.size() > static_cast<std::size_t>(maximumResponseBytes)) return std::nullopt;
    try {
        auto error = sanitizedServerText(ErrorPayload::decode(body).error);
        if (error && !error->empty()) return error;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string OAuth2Protocol::errorMessage(std::string_view body, long status) {
    if (auto error = errorCode(body)) {
        const auto description = sanitizedServerText(ErrorPayload::decode(body).errorDescription);
        if (description && !description->empty()) *error += ": " + *description;
        return *error;
    }
    return "HTTP " + std::to_string(status);
}

} // namespace varek::services
