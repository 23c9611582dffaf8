#include "varek/foundation/CancellationError.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/accounts/AccountConnectionLifecycleError.h"
#include "varek/services/accounts/KeychainServicing.h"
#include "varek/services/accounts/OAuth2Service.h"

namespace varek::services {

using foundation::VarekError;

namespace {

constexpr double refreshMarginSeconds = 60;

} // namespace

asio::awaitable<OAuth2Credentials> OAuth2Service::validCredentials(store::Uuid accountID, KeychainServicing& keychain,
                                                                   foundation::BlockingPool& pool) {
    const auto stored = co_await pool.run([&keychain, accountID] { return keychain.loadOAuth2CredentialData(accountID); });
    if (!stored) {
        throw VarekError(VarekError::Domain::authentication, VarekError::Code::missingCredentials,
                         "No stored OAuth2 credentials");
    }
    const auto credentials =
        OAuth2Credentials::decode(std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
    if (model::secondsSinceReferenceDate(now()) < credentials.expirationDate - refreshMarginSeconds) {
        co_return credentials;
    }
    if (!credentials.refreshToken) {
        throw VarekError(VarekError::Domain::authentication, VarekError::Code::noRefreshToken);
    }
    const auto provider = oauth2ProviderFromRawValue(credentials.provider);
    if (!provider) {
        throw VarekError(VarekError::Domain::authentication, VarekError::Code::unexpectedResponse,
                         "Unknown OAuth2 provider");
    }
    const auto tokens = co_await refreshTokens(*credentials.refreshToken, *provider, pool);
    co_await foundation::throwIfCancelled();

    auto refreshed = OAuth2Credentials::fromTokens(credentials.provider, tokens, credentials.email, now());
    if (!refreshed.refreshToken) refreshed.refreshToken = credentials.refreshToken;
    const auto encoded = refreshed.encode();
    const SecretBytes data(encoded.begin(), encoded.end());
    const bool replaced = co_await pool.run(
        [&keychain, &data, &stored, accountID] { return keychain.replaceOAuth2CredentialData(data, accountID, stored); });
    if (!replaced) throw AccountConnectionLifecycleError(AccountConnectionLifecycleError::Case::invalidated);
    co_return refreshed;
}

} // namespace varek::services
