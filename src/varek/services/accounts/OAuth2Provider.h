#pragma once
// The three OAuth2 providers and what is static about them: client
// identifier, redirect URI, endpoints, scopes and extra authorisation
// parameters. Nothing here is secret: the identifiers are public-client
// identifiers supplied by the build, none is built in, and no provider has a
// client secret.

#include "varek/services/accounts/ApplicationInfo.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varek::services {

enum class OAuth2Provider { google, microsoft, yahoo };

inline constexpr std::array<OAuth2Provider, 3> allOAuth2Providers{OAuth2Provider::google, OAuth2Provider::microsoft,
                                                                  OAuth2Provider::yahoo};

// "Google", "Microsoft", "Yahoo": the stored form.
std::string_view rawValue(OAuth2Provider provider);
// Exact, case-sensitive; any other text is no provider.
std::optional<OAuth2Provider> oauth2ProviderFromRawValue(std::string_view raw);
// The information-list key (and environment variable) of its client identifier.
std::string_view clientIDKey(OAuth2Provider provider);

struct OAuth2ProviderConfiguration {
    // Empty when the provider is not configured.
    std::string clientID;
    // Sent as "client_secret" when present; every provider leaves it absent.
    std::optional<std::string> clientSecret;
    // Empty when there is none (an unconfigured Google).
    std::string redirectURI;

    bool operator==(const OAuth2ProviderConfiguration&) const = default;
};

struct OAuth2ProviderEndpoints {
    std::string authorization;
    std::string token;
};

// Google's client identifiers end with "." and this domain.
inline constexpr std::string_view googleClientIDDomain = "apps.googleusercontent.com";
inline constexpr std::string_view microsoftRedirectURI = "msauth.com.tl7-kobalt.varek://auth";
inline constexpr std::string_view yahooRedirectURI = "com.tl7-kobalt.varek://oauth2callback";

// The provider's record, computed on its first use in the process from
// ApplicationInfo::current() and kept for the life of the process.
const OAuth2ProviderConfiguration& configuration(OAuth2Provider provider);
// The same record computed afresh from `info` (no caching).
OAuth2ProviderConfiguration buildConfiguration(OAuth2Provider provider, const ApplicationInfo& info);

bool isAvailable(OAuth2Provider provider);
// Google, Microsoft, Yahoo order; empty while OAuth2 is off.
std::vector<OAuth2Provider> availableProviders();

OAuth2ProviderEndpoints endpoints(OAuth2Provider provider);
// In order; joined with single spaces they are the "scope" parameter.
std::vector<std::string> scopes(OAuth2Provider provider);
std::string scopeParameter(OAuth2Provider provider);
// Beyond the common set. Yahoo's "nonce" takes `nonce`, which must be a fresh
// random value for each authorisation.
std::vector<std::pair<std::string, std::string>> extraAuthorizationParameters(OAuth2Provider provider,
                                                                              std::string_view nonce);

// "com.googleusercontent.apps.<prefix>" for a Google client identifier, or
// none when the identifier does not have the required form.
std::optional<std::string> reversedClientIDScheme(std::string_view clientID);
// Every scheme of every well-formed entry of "CFBundleURLTypes".
std::vector<std::string> registeredURLSchemes(const ApplicationInfo& info);

} // namespace varek::services
