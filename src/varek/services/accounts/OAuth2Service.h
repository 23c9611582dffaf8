#pragma once
// OAuth2 sign-in: whether it is switched on, where client identifiers come
// from, and the valid credentials of an account (refreshed when needed).

#include "varek/foundation/Async.h"
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/BoundedHTTPResponseLoader.h"
#include "varek/foundation/SecureRandom.h"
#include "varek/model/entities/ReferenceDate.h"
#include "varek/platform/URLLauncher.h"
#include "varek/services/accounts/ApplicationInfo.h"
#include "varek/services/accounts/OAuth2Credentials.h"
#include "varek/services/accounts/OAuth2Protocol.h"
#include "varek/services/accounts/OAuth2Provider.h"
#include "varek/store/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varek::services {

class KeychainServicing;

class OAuth2Service {
public:
    static constexpr std::string_view modeKey = "VAREK_OAUTH_MODE";

    // Read afresh on every call: on only when the mode is "enabled", ignoring
    // surrounding white space and letter case.
    static bool isOAuthEnabled(const ApplicationInfo& info = ApplicationInfo::current());

    // The value unchanged when it is a usable client identifier, else empty.
    static std::string configuredClientID(const std::optional<std::string>& value);
    // The information list wins when it holds a usable identifier; the
    // environment fills only a missing or placeholder entry; empty unless the
    // mode is "enabled".
    static std::string resolvedClientID(std::string_view key, const ApplicationInfo& info = ApplicationInfo::current());

    // The account's stored OAuth2 credentials, refreshed and stored again when
    // they are about to expire or their access token was refused (see
    // noteRefusedAccessToken). Runs on the main thread; the keychain calls
    // and HTTP requests run on `pool`.
    asio::awaitable<OAuth2Credentials> validCredentials(store::Uuid accountID, KeychainServicing& keychain,
                                                        foundation::BlockingPool& pool);

    // A mail server refused `accessToken` of the account: while it is the
    // stored one, validCredentials refreshes it whatever its expiry date says
    // (a provider may revoke a token before its end). Any thread.
    static void noteRefusedAccessToken(store::Uuid accountID, std::string_view accessToken);

    // The interactive sign-in: PKCE, the browser (through `launcher`, the
    // redirect taken by a loopback listener on `networkExecutor`), and the
    // code exchanged for tokens, which the caller stores. Main thread.
    asio::awaitable<OAuth2Tokens> authorize(OAuth2Provider provider, foundation::BlockingPool& pool,
                                            asio::any_io_executor networkExecutor);
    // One refresh-token grant; nothing is stored. A refresh token that the
    // provider refused (invalid_grant) is refused again at once, without a
    // request, for the rest of the process.
    asio::awaitable<OAuth2Tokens> refreshTokens(std::string refreshToken, OAuth2Provider provider,
                                                foundation::BlockingPool& pool);

    // How every token request is made (the loader keeps no cookies, cache or
    // credentials): 30 s without progress, 60 s in all.
    foundation::HTTPSessionConfiguration urlSession = defaultURLSession();
    OAuth2Protocol::RandomData randomData = [](std::size_t count) { return foundation::SecureRandom::bytes(count); };
    std::function<model::Timestamp()> now = [] { return model::currentTimestamp(); };
    // Where a provider's registration and endpoints come from; the defaults
    // are the providers' own.
    std::function<OAuth2ProviderConfiguration(OAuth2Provider)> providerConfiguration = [](OAuth2Provider provider) {
        return configuration(provider);
    };
    std::function<OAuth2ProviderEndpoints(OAuth2Provider)> providerEndpoints = [](OAuth2Provider provider) {
        return endpoints(provider);
    };
    std::shared_ptr<platform::URLLauncher> launcher = std::make_shared<platform::XdgOpenLauncher>();

    static foundation::HTTPSessionConfiguration defaultURLSession();

private:
    asio::awaitable<OAuth2Tokens> exchangeCode(std::string code, std::string verifier, std::string redirectURI,
                                               OAuth2Provider provider, foundation::BlockingPool& pool);
    // POSTs the form to the provider's token endpoint and reads the answer;
    // `label` names the request in error texts.
    asio::awaitable<OAuth2Tokens> tokenRequest(OAuth2Provider provider,
                                               std::vector<std::pair<std::string, std::optional<std::string>>> items,
                                               std::string_view label, foundation::BlockingPool& pool);
    asio::awaitable<foundation::BoundedHTTPResponse> sendTokenRequest(foundation::HTTPRequest request,
                                                                      std::string_view label,
                                                                      foundation::BlockingPool& pool);
};

} // namespace varek::services
