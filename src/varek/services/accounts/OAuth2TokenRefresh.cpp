#include "varek/foundation/CancellationError.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/accounts/AccountConnectionLifecycleError.h"
#include "varek/services/accounts/KeychainServicing.h"
#include "varek/services/accounts/OAuth2Service.h"

#include <mutex>
#include <unordered_map>

namespace varek::services {

using foundation::VarekError;

namespace {

constexpr double refreshMarginSeconds = 60;

// Per account, the digest of the access token a server last refused. One
// entry per account at most, so the record stays as small as the account
// list.
class RefusedAccessTokens {
public:
    void note(const store::Uuid& accountID, std::string digest) {
        std::lock_guard guard(lock_);
        entries_.insert_or_assign(accountID, std::move(digest));
    }
    bool contains(const store::Uuid& accountID, const std::string& digest) {
        std::lock_guard guard(lock_);
        const auto found = entries_.find(accountID);
        return found != entries_.end() && found->second == digest;
    }
    void forget(const store::Uuid& accountID, const std::string& digest) {
        std::lock_guard guard(lock_);
        const auto found = entries_.find(accountID);
        if (found != entries_.end() && found->second == digest) entries_.erase(found);
    }

private:
    std::mutex lock_;
    std::unordered_map<store::Uuid, std::string> entries_;
};

RefusedAccessTokens& refusedAccessTokens() {
    static RefusedAccessTokens tokens;
    return tokens;
}

} // namespace

void OAuth2Service::noteRefusedAccessToken(store::Uuid accountID, std::string_view accessToken) {
    refusedAccessTokens().note(accountID, OAuth2Protocol::sha256Digest(accessToken));
}

asio::awaitable<OAuth2Credentials> OAuth2Service::validCredentials(store::Uuid accountID, KeychainServicing& keychain,
                                                                   foundation::BlockingPool& pool) {
    const auto stored = co_await pool.run([&keychain, accountID] { return keychain.loadOAuth2CredentialData(accountID); });
    if (!stored) {
        throw VarekError(VarekError::Domain::authentication, VarekError::Code::missingCredentials,
                         "No stored OAuth2 credentials");
    }
    const auto credentials =
        OAuth2Credentials::decode(std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
    const auto storedTokenDigest = OAuth2Protocol::sha256Digest(credentials.accessToken);
    const bool refused = refusedAccessTokens().contains(accountID, storedTokenDigest);
    if (!refused && model::secondsSinceReferenceDate(now()) < credentials.expirationDate - refreshMarginSeconds) {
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
    refusedAccessTokens().forget(accountID, storedTokenDigest);
    co_return refreshed;
}

} // namespace varek::services
