#include "varek/services/accounts/LoopbackBrowserSession.h"
#include "varek/services/accounts/OAuth2Service.h"
#include "varek/services/accounts/OAuthBrowserAuthorization.h"

#include "varek/foundation/VarekError.h"

#include <deque>
#include <mutex>

namespace varek::services {

using foundation::BoundedHTTPResponseError;
using foundation::VarekError;

namespace {

using FormItems = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Refresh tokens a provider refused for good (invalid_grant), as digests,
// with the message the refusal gave. Every new connection asks for valid
// credentials, so without this a revoked token would be sent to the
// provider again on each one.
class RefusedRefreshTokens {
public:
    static constexpr std::size_t capacity = 256;

    std::optional<std::string> message(const std::string& key) {
        std::lock_guard guard(lock_);
        for (const auto& [refused, text] : entries_) {
            if (refused == key) return text;
        }
        return std::nullopt;
    }

    void add(std::string key, std::string text) {
        std::lock_guard guard(lock_);
        if (entries_.size() == capacity) entries_.pop_front();
        entries_.emplace_back(std::move(key), std::move(text));
    }

private:
    std::mutex lock_;
    std::deque<std::pair<std::string, std::string>> entries_;
};

RefusedRefreshTokens& refusedRefreshTokens() {
    static RefusedRefreshTokens tokens;
    return tokens;
}

std::string refusalKey(std::string_view tokenEndpoint, std::string_view refreshToken) {
    std::string material(tokenEndpoint);
    material += '\n';
    material += refreshToken;
    return OAuth2Protocol::sha256Digest(material);
}

VarekError unexpectedResponse(std::string context) {
    return VarekError(VarekError::Domain::authentication, VarekError::Code::unexpectedResponse, std::move(context));
}

} // namespace

foundation::HTTPSessionConfiguration OAuth2Service::defaultURLSession() {
    foundation::HTTPSessionConfiguration session;
    session.connectTimeout = std::chrono::seconds(30);
    session.stallTimeout = std::chrono::seconds(30);
    session.totalTimeout = std::chrono::seconds(60);
    return session;
}

asio::awaitable<OAuth2Tokens> OAuth2Service::authorize(OAuth2Provider provider, foundation::BlockingPool& pool,
                                                       asio::any_io_executor networkExecutor) {
    const auto configuration = providerConfiguration(provider);
    if (configuration.clientID.empty()) {
        throw VarekError(VarekError::Domain::configuration, VarekError::Code::missingConfiguration,
                         "OAuth2 client ID not configured");
    }
    const auto pkce = OAuth2Protocol::makePKCEPair(randomData);
    const auto state = OAuth2Protocol::randomValue(randomData);
    std::optional<std::string> nonce;
    if (provider == OAuth2Provider::yahoo) nonce = OAuth2Protocol::randomValue(randomData);

    // The registered redirect URI of every provider is an application
    // scheme that only a platform sign-in sheet can catch; here the browser
    // comes back to a loopback listener (RFC 8252), whose address is the
    // redirect URI sent and checked.
    auto listener = LoopbackRedirectListener::open(std::move(networkExecutor), state);
    struct Closer {
        std::shared_ptr<LoopbackRedirectListener> listener;
        ~Closer() { listener->close(); }
    } closer{listener};
    auto request = configuration;
    if (!request.redirectURI.empty()) request.redirectURI = listener->redirectURI();
    const auto url = OAuth2Protocol::authorizationURL(provider, request, providerEndpoints(provider).authorization,
                                                      pkce.challenge, state, nonce);

    auto browser = OAuthBrowserAuthorization::create();
    const auto callback = co_await browser->wait([&](OAuthBrowserCompletion completion) {
        return std::make_shared<LoopbackBrowserSession>(listener, launcher, url, std::move(completion));
    });

    if (!foundation::URLComponents::parse(configuration.redirectURI)) {
        throw VarekError(VarekError::Domain::configuration, VarekError::Code::invalidConfiguration,
                         "Invalid OAuth2 redirect URI");
    }
    const auto redirect = foundation::URLComponents::parse(request.redirectURI);
    const auto code = OAuth2Protocol::validateCallback(callback, state, *redirect);
    co_return co_await exchangeCode(code, pkce.verifier, request.redirectURI, provider, pool);
}

asio::awaitable<OAuth2Tokens> OAuth2Service::exchangeCode(std::string code, std::string verifier,
                                                          std::string redirectURI, OAuth2Provider provider,
                                                          foundation::BlockingPool& pool) {
    const auto configuration = providerConfiguration(provider);
    FormItems items;
    items.emplace_back("client_id", configuration.clientID);
    items.emplace_back("code", std::move(code));
    items.emplace_back("redirect_uri", std::move(redirectURI));
    items.emplace_back("grant_type", std::string("authorization_code"));
    items.emplace_back("code_verifier", std::move(verifier));
    co_return co_await tokenRequest(provider, std::move(items), OAuth2Protocol::exchangeLabel, pool);
}

asio::awaitable<OAuth2Tokens> OAuth2Service::refreshTokens(std::string refreshToken, OAuth2Provider provider,
                                                           foundation::BlockingPool& pool) {
    const auto key = refusalKey(providerEndpoints(provider).token, refreshToken);
    if (auto message = refusedRefreshTokens().message(key)) {
        throw VarekError(VarekError::Domain::authentication, VarekError::Code::tokenRefreshFailed, *message);
    }
    const auto configuration = providerConfiguration(provider);
    FormItems items;
    items.emplace_back("client_id", configuration.clientID);
    items.emplace_back("refresh_token", std::move(refreshToken));
    items.emplace_back("grant_type", std::string("refresh_token"));
    co_return co_await tokenRequest(provider, std::move(items), OAuth2Protocol::refreshLabel, pool);
}

asio::awaitable<OAuth2Tokens> OAuth2Service::tokenRequest(
    OAuth2Provider provider, std::vector<std::pair<std::string, std::optional<std::string>>> items,
    std::string_view label, foundation::BlockingPool& pool) {
    const auto endpoint = providerEndpoints(provider).token;
    const auto parsed = foundation::URLComponents::parse(endpoint);
    if (!parsed || !parsed->scheme || !parsed->host) {
        throw VarekError(VarekError::Domain::configuration, VarekError::Code::invalidConfiguration,
                         "Invalid OAuth2 endpoint: " + endpoint);
    }
    const auto configuration = providerConfiguration(provider);
    if (configuration.clientSecret) items.emplace_back("client_secret", *configuration.clientSecret);
    const bool isRefresh = label == OAuth2Protocol::refreshLabel;
    std::string refreshToken;
    if (isRefresh) refreshToken = items[1].second.value_or("");

    foundation::HTTPRequest request(endpoint, "POST");
    request.headerFields.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = OAuth2Protocol::formEncodedBody(items);
    const auto response = co_await sendTokenRequest(std::move(request), label, pool);
    const std::string_view body(reinterpret_cast<const char*>(response.data.data()), response.data.size());
    if (response.response.statusCode == 200) co_return OAuth2Protocol::decodeTokens(body);

    const auto message = OAuth2Protocol::errorMessage(body, response.response.statusCode);
    if (!isRefresh) {
        throw VarekError(VarekError::Domain::authentication, VarekError::Code::oauthFailed,
                         "Token exchange: " + message);
    }
    if (OAuth2Protocol::errorCode(body) == std::optional<std::string>("invalid_grant")) {
        refusedRefreshTokens().add(refusalKey(endpoint, refreshToken), message);
    }
    throw VarekError(VarekError::Domain::authentication, VarekError::Code::tokenRefreshFailed, message);
}

asio::awaitable<foundation::BoundedHTTPResponse> OAuth2Service::sendTokenRequest(foundation::HTTPRequest request,
                                                                                 std::string_view label,
                                                                                 foundation::BlockingPool& pool) {
    const std::string name(label);
    try {
        co_return co_await foundation::BoundedHTTPResponseLoader::load(pool, std::move(request),
                                                                       OAuth2Protocol::maximumResponseBytes,
                                                                       foundation::HTTPRedirectPolicy::refuse,
                                                                       urlSession);
    } catch (const BoundedHTTPResponseError& error) {
        switch (error.kind()) {
        case BoundedHTTPResponseError::Case::responseTooLarge:
            throw unexpectedResponse(name + " exceeded the response size limit");
        case BoundedHTTPResponseError::Case::redirectRejected:
        case BoundedHTTPResponseError::Case::tooManyRedirects:
            throw unexpectedResponse(name + " refused an HTTP redirect");
        case BoundedHTTPResponseError::Case::invalidResponse:
        case BoundedHTTPResponseError::Case::invalidSizeLimit: throw unexpectedResponse(name);
        }
        throw;
    }
}

} // namespace varek::services
