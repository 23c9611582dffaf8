#pragma once
// The steps of the OAuth2 exchange that need no network: PKCE, the
// authorisation URL, the callback check, the token request body, and the
// reading of token and error responses.

#include "varek/foundation/URLComponents.h"
#include "varek/services/accounts/OAuth2Credentials.h"
#include "varek/services/accounts/OAuth2Provider.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varek::services {

struct PKCEPair {
    std::string verifier;
    std::string challenge; // S256
};

class OAuth2Protocol {
public:
    // Randomness of the verifier, the state and Yahoo's nonce, each drawn
    // separately.
    static constexpr std::size_t randomByteCount = 32;
    // The largest token response read, and the largest body decoded.
    static constexpr std::int64_t maximumResponseBytes = 65536;
    static constexpr std::size_t maximumServerTextLength = 240;
    // The longest lifetime taken from a token response. A provider's tokens
    // live an hour or so; a larger "expires_in" (up to 2^63 - 1 arrives)
    // would keep a token from ever being refreshed ahead of its end.
    static constexpr std::int64_t maximumTokenLifetimeSeconds = 24 * 60 * 60;
    static constexpr std::string_view exchangeLabel = "OAuth2 token exchange";
    static constexpr std::string_view refreshLabel = "OAuth2 token refresh";

    // A byte count in, that many secure random bytes out; may throw.
    using RandomData = std::function<std::vector<std::uint8_t>(std::size_t)>;

    // Base64 with "-" and "_" for "+" and "/", and no "=".
    static std::string base64URL(std::string_view bytes);
    static std::string codeChallenge(std::string_view verifier);
    // The raw 32 bytes of the SHA-256 digest.
    static std::string sha256Digest(std::string_view bytes);
    static PKCEPair makePKCEPair(const RandomData& randomData);
    // The state, or Yahoo's nonce: base64url of fresh random bytes.
    static std::string randomValue(const RandomData& randomData);

    // The authorisation request at `endpoint` for `configuration` (whose
    // redirectURI is the one sent). Throws VarekError (configuration).
    static std::string authorizationURL(OAuth2Provider provider, const OAuth2ProviderConfiguration& configuration,
                                        std::string_view endpoint, std::string_view challenge, std::string_view state,
                                        const std::optional<std::string>& nonce);

    // The authorisation code of a callback that matches `redirect` and
    // carries exactly one `expectedState`. Throws VarekError
    // (authentication, oauthFailed).
    static std::string validateCallback(std::string_view callbackURL, std::string_view expectedState,
                                        const foundation::URLComponents& redirect);
    // Whether `query` has exactly one "state" item, equal to `expectedState`
    // once decoded.
    static bool carriesState(const std::optional<std::string>& query, std::string_view expectedState);
    static bool callbackMatchesRedirect(const foundation::URLComponents& callback,
                                        const foundation::URLComponents& redirect);

    // application/x-www-form-urlencoded: only A-Z a-z 0-9 - . _ * kept, a
    // space as "+", every other byte escaped; an item without a value gets
    // an empty one.
    static std::string formEncodedBody(const std::vector<std::pair<std::string, std::optional<std::string>>>& items);

    // A token response the flow can use, its lifetime cut to
    // maximumTokenLifetimeSeconds, or VarekError (authentication,
    // unexpectedResponse, "OAuth2 token response contained invalid
    // credentials").
    static OAuth2Tokens decodeTokens(std::string_view body);

    // The provider's error and description, or "HTTP <status>".
    static std::string errorMessage(std::string_view body, long status);
    // The provider's sanitised "error" member, when the body has one.
    static std::optional<std::string> errorCode(std::string_view body);
    // Controls become spaces, white space runs collapse, ends are trimmed,
    // and at most 240 user-perceived characters are kept.
    static std::optional<std::string> sanitizedServerText(const std::optional<std::string>& text);
};

} // namespace varek::services
