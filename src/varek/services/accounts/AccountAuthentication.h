#pragma once
// How to sign in to an account's IMAP or SMTP server, and the resolvers that
// decide it from the account and the credential store: the OAuth2 access
// token when OAuth2 is on and stored for the account, else the password.
//
// The resolvers are coroutines; every keychain read runs on the given
// blocking pool, never on the calling (main) thread.

#include "varek/foundation/Async.h"
#include "varek/foundation/BlockingPool.h"
#include "varek/model/entities/EmailAccountSnapshot.h"
#include "varek/services/accounts/EmailCredentials.h"
#include "varek/services/accounts/OAuth2Credentials.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <variant>

namespace varek::services {

class KeychainServicing;
class OAuthCredentialResolutionGate;

struct AccountAuthentication {
    struct XOAuth2 {
        std::string email;
        std::string accessToken;
        bool operator==(const XOAuth2&) const = default;
    };

    std::variant<EmailCredentials, XOAuth2> value;

    static AccountAuthentication password(EmailCredentials credentials) { return {std::move(credentials)}; }
    static AccountAuthentication xoauth2(std::string email, std::string accessToken) {
        return {XOAuth2{std::move(email), std::move(accessToken)}};
    }

    bool isPassword() const { return std::holds_alternative<EmailCredentials>(value); }
    // Only for the case the value holds.
    const EmailCredentials& credentials() const { return std::get<EmailCredentials>(value); }
    const XOAuth2& oauth2() const { return std::get<XOAuth2>(value); }

    bool operator==(const AccountAuthentication&) const = default;

    // The account's OAuth2 credentials: a new
    // OAuth2Service on the main thread asked for validCredentials. Its
    // errors pass unchanged.
    static asio::awaitable<OAuth2Credentials>
    resolveOAuthCredentials(store::Uuid accountID, KeychainServicing& keychain, foundation::BlockingPool& pool);
};

class AccountAuthenticationResolutionError : public std::runtime_error {
public:
    enum class Case { missingIncomingCredentials, missingSMTPCredentials };

    explicit AccountAuthenticationResolutionError(Case kind);
    Case kind() const { return case_; }

private:
    Case case_;
};

// The two resolvers with what they read. The defaults are the application's:
// OAuth2Service::isOAuthEnabled and resolveOAuthCredentials. Every resolver
// of the application is given its one gate, so that concurrent sign-ins of
// one account share one token refresh.
struct AccountAuthenticationResolver {
    using OAuthOperation = std::function<asio::awaitable<OAuth2Credentials>(store::Uuid)>;

    AccountAuthenticationResolver(KeychainServicing& keychain, foundation::BlockingPool& pool,
                                  OAuthCredentialResolutionGate& gate);

    asio::awaitable<AccountAuthentication> resolveIMAP(model::EmailAccountSnapshot account) const;
    asio::awaitable<AccountAuthentication> resolveSMTP(model::EmailAccountSnapshot account) const;

    KeychainServicing& keychain;
    foundation::BlockingPool& pool;
    std::function<bool()> isOAuthEnabled;
    OAuthCredentialResolutionGate* gate;
    // The run the gate starts for an account.
    OAuthOperation oauthOperation;

private:
    asio::awaitable<AccountAuthentication> resolveIncoming(const model::EmailAccountSnapshot& account) const;
};

// Signs in with `authentication` through `signIn`. When the server refuses
// an OAuth2 access token (VarekError invalidCredentials), that token is
// refreshed once, whatever its expiry date says, and the sign-in is made
// again with what `resolve` gives then; a second refusal is reported as it
// comes. A refused password is reported at once.
asio::awaitable<void> signInRefreshingRefusedToken(store::Uuid accountID, AccountAuthentication authentication,
                                                   std::function<asio::awaitable<void>(AccountAuthentication)> signIn,
                                                   std::function<asio::awaitable<AccountAuthentication>()> resolve);

asio::awaitable<AccountAuthentication> resolveIMAPAuthentication(model::EmailAccountSnapshot account,
                                                                 KeychainServicing& keychain,
                                                                 foundation::BlockingPool& pool,
                                                                 OAuthCredentialResolutionGate& gate);
asio::awaitable<AccountAuthentication> resolveSMTPAuthentication(model::EmailAccountSnapshot account,
                                                                 KeychainServicing& keychain,
                                                                 foundation::BlockingPool& pool,
                                                                 OAuthCredentialResolutionGate& gate);

} // namespace varek::services
