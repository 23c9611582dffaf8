#include "varek/services/accounts/OAuth2Provider.h"

#include "varek/foundation/UnicodeText.h"
#include "varek/services/accounts/OAuth2Service.h"

#include <algorithm>
#include <mutex>

namespace varek::services {

namespace {

constexpr std::string_view redirectPathSuffix = ":/oauth2callback";

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && foundation::startsWithIgnoringASCIICase(a, b);
}

std::size_t indexOf(OAuth2Provider provider) { return static_cast<std::size_t>(provider); }

} // namespace

std::string_view rawValue(OAuth2Provider provider) {
    switch (provider) {
    case OAuth2Provider::google: return "Google";
    case OAuth2Provider::microsoft: return "Microsoft";
    case OAuth2Provider::yahoo: return "Yahoo";
    }
    return {};
}

std::optional<OAuth2Provider> oauth2ProviderFromRawValue(std::string_view raw) {
    for (const auto provider : allOAuth2Providers) {
        if (rawValue(provider) == raw) {
            return provider;
        }
    }
    return std::nullopt;
}

std::string_view clientIDKey(OAuth2Provider provider) {
    switch (provider) {
    case OAuth2Provider::google: return "OAUTH_GOOGLE_CLIENT_ID";
    case OAuth2Provider::microsoft: return "OAUTH_MICROSOFT_CLIENT_ID";
    case OAuth2Provider::yahoo: return "OAUTH_YAHOO_CLIENT_ID";
    }
    return {};
}

std::optional<std::string> reversedClientIDScheme(std::string_view clientID) {
    const std::string suffix = "." + std::string(googleClientIDDomain);
    if (clientID.size() <= suffix.size() || !clientID.ends_with(suffix)) {
        return std::nullopt;
    }
    const auto prefix = clientID.substr(0, clientID.size() - suffix.size());
    const bool wellFormed = std::all_of(prefix.begin(), prefix.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!wellFormed) {
        return std::nullopt;
    }
    // The domain's labels in reverse order, each followed by a dot.
    std::string scheme;
    std::string_view domain = googleClientIDDomain;
    while (!domain.empty()) {
        const auto dot = domain.rfind('.');
        const auto label = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
        scheme.append(label).push_back('.');
        domain = dot == std::string_view::npos ? std::string_view{} : domain.substr(0, dot);
    }
    scheme.append(prefix);
    return scheme;
}

std::vector<std::string> registeredURLSchemes(const ApplicationInfo& info) {
    std::vector<std::string> schemes;
    const auto types = info.property("CFBundleURLTypes");
    if (!types || !types->is_array()) {
        return schemes;
    }
    for (const auto& entry : *types) {
        if (!entry.is_object()) {
            continue;
        }
        const auto list = entry.find("CFBundleURLSchemes");
        if (list == entry.end() || !list->is_array() ||
            !std::all_of(list->begin(), list->end(), [](const auto& item) { return item.is_string(); })) {
            continue;
        }
        for (const auto& item : *list) {
            schemes.push_back(item.template get<std::string>());
        }
    }
    return schemes;
}

OAuth2ProviderConfiguration buildConfiguration(OAuth2Provider provider, const ApplicationInfo& info) {
    const auto clientID = OAuth2Service::resolvedClientID(clientIDKey(provider), info);
    switch (provider) {
    case OAuth2Provider::google: {
        const auto scheme = reversedClientIDScheme(clientID);
        if (clientID.empty() || !scheme) {
            return {};
        }
        const auto registered = registeredURLSchemes(info);
        const bool isRegistered = std::any_of(registered.begin(), registered.end(), [&](const std::string& candidate) {
            return equalIgnoringCase(candidate, *scheme);
        });
        if (!isRegistered) {
            return {};
        }
        return {clientID, std::nullopt, *scheme + std::string(redirectPathSuffix)};
    }
    case OAuth2Provider::microsoft: return {clientID, std::nullopt, std::string(microsoftRedirectURI)};
    case OAuth2Provider::yahoo: return {clientID, std::nullopt, std::string(yahooRedirectURI)};
    }
    return {};
}

const OAuth2ProviderConfiguration& configuration(OAuth2Provider provider) {
    static std::once_flag once[allOAuth2Providers.size()];
    static OAuth2ProviderConfiguration records[allOAuth2Providers.size()];
    const auto index = indexOf(provider);
    std::call_once(once[index], [&] { records[index] = buildConfiguration(provider, ApplicationInfo::current()); });
    return records[index];
}

bool isAvailable(OAuth2Provider provider) {
    return OAuth2Service::isOAuthEnabled() && !configuration(provider).clientID.empty();
}

std::vector<OAuth2Provider> availableProviders() {
    std::vector<OAuth2Provider> providers;
    if (!OAuth2Service::isOAuthEnabled()) {
        return providers;
    }
    for (const auto provider : allOAuth2Providers) {
        if (isAvailable(provider)) {
            providers.push_back(provider);
        }
    }
    return providers;
}

OAuth2ProviderEndpoints endpoints(OAuth2Provider provider) {
    switch (provider) {
    case OAuth2Provider::google:
        return {"https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token"};
    case OAuth2Provider::microsoft:
        return {"https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
                "https://login.microsoftonline.com/common/oauth2/v2.0/token"};
    case OAuth2Provider::yahoo:
        return {"https://api.login.yahoo.com/oauth2/request_auth", "https://api.login.yahoo.com/oauth2/get_token"};
    }
    return {};
}

std::vector<std::string> scopes(OAuth2Provider provider) {
    switch (provider) {
    case OAuth2Provider::google: return {"https://mail.google.com/", "openid", "email", "profile"};
    case OAuth2Provider::microsoft:
        return {"https://outlook.office.com/IMAP.AccessAsUser.All",
                "https://outlook.office.com/SMTP.Send",
                "offline_access",
                "openid",
                "email",
                "profile"};
    case OAuth2Provider::yahoo: return {"mail-w", "openid"};
    }
    return {};
}

std::string scopeParameter(OAuth2Provider provider) {
    std::string joined;
    for (const auto& scope : scopes(provider)) {
        if (!joined.empty()) {
            joined.push_back(' ');
        }
        joined += scope;
    }
    return joined;
}

std::vector<std::pair<std::string, std::string>> extraAuthorizationParameters(OAuth2Provider provider,
                                                                              std::string_view nonce) {
    switch (provider) {
    case OAuth2Provider::google: return {{"access_type", "offline"}};
    case OAuth2Provider::yahoo: return {{"nonce", std::string(nonce)}};
    case OAuth2Provider::microsoft: break;
    }
    return {};
}

} // namespace varek::services
