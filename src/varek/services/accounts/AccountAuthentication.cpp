#include "varek/services/accounts/AccountAuthentication.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/Task.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/accounts/KeychainError.h"
#include "varek/services/accounts/KeychainServicing.h"
#include "varek/services/accounts/OAuth2Service.h"
#include "varek/services/accounts/OAuthCredentialResolutionGate.h"

namespace varek::services {

using Case = AccountAuthenticationResolutionError::Case;

namespace {

std::string describe(Case kind) {
    using foundation::Localization;
    switch (kind) {
    case Case::missingIncomingCredentials:
        return Localization::text("account.credentials.incoming_missing",
                                  "The incoming mail password is missing. Re-enter the password or app password in "
                                  "Account Settings.");
    case Case::missingSMTPCredentials:
        return Localization::text(
            "account.credentials.smtp_missing",
            "The outgoing mail credentials are missing. Re-enter the SMTP password in Account Settings.");
    }
    return {};
}

bool isBlank(std::string_view text) { return foundation::trimmingWhitespaceAndNewlines(text).empty(); }

// A load whose missing item reads as none; every other failure (a locked
// keyring among them) passes unchanged.
template <typename Load>
std::optional<EmailCredentials> missingAsNone(Load load) {
    try {
        return load();
    } catch (const KeychainError& error) {
        if (error.kind() != KeychainError::Case::credentialsNotFound) {
            throw;
        }
    }
    return std::nullopt;
}

} // namespace

AccountAuthenticationResolutionError::AccountAuthenticationResolutionError(Case kind)
    : std::runtime_error(describe(kind)), case_(kind) {}

asio::awaitable<OAuth2Credentials> AccountAuthentication::resolveOAuthCredentials(store::Uuid accountID,
                                                                                  KeychainServicing& keychain,
                                                                                  foundation::BlockingPool& pool) {
    co_return co_await foundation::runOn(foundation::MainExecutor::get(),
                                         [](store::Uuid id, KeychainServicing& store,
                                            foundation::BlockingPool& blocking) -> asio::awaitable<OAuth2Credentials> {
                                             OAuth2Service service;
                                             co_return co_await service.validCredentials(id, store, blocking);
                                         }(accountID, keychain, pool));
}

AccountAuthenticationResolver::AccountAuthenticationResolver(KeychainServicing& keychain,
                                                             foundation::BlockingPool& pool,
                                                             OAuthCredentialResolutionGate& gate)
    : keychain(keychain), pool(pool), isOAuthEnabled([] { return OAuth2Service::isOAuthEnabled(); }), gate(&gate),
      oauthOperation([&keychain, &pool](store::Uuid id) {
          return AccountAuthentication::resolveOAuthCredentials(id, keychain, pool);
      }) {}

asio::awaitable<AccountAuthentication>
AccountAuthenticationResolver::resolveIncoming(const model::EmailAccountSnapshot& account) const {
    const auto id = account.id;
    if (isOAuthEnabled()) {
        const auto stored = co_await pool.run([this, id] { return keychain.loadOAuth2CredentialData(id); });
        if (stored) {
            const auto credentials =
                co_await gate->resolveCredentials(id, [operation = oauthOperation, id] { return operation(id); });
            const auto& email = !credentials.email.empty()      ? credentials.email
                                : !account.emailAddress.empty() ? account.emailAddress
                                                                : account.username;
            co_return AccountAuthentication::xoauth2(email, credentials.accessToken);
        }
    }
    auto credentials =
        co_await pool.run([this, id] { return missingAsNone([&] { return keychain.loadCredentials(id); }); });
    if (!credentials || isBlank(credentials->username) || credentials->password.empty()) {
        throw AccountAuthenticationResolutionError(Case::missingIncomingCredentials);
    }
    co_return AccountAuthentication::password(std::move(*credentials));
}

asio::awaitable<AccountAuthentication>
AccountAuthenticationResolver::resolveIMAP(model::EmailAccountSnapshot account) const {
    co_return co_await resolveIncoming(account);
}

asio::awaitable<AccountAuthentication>
AccountAuthenticationResolver::resolveSMTP(model::EmailAccountSnapshot account) const {
    if (account.smtpUsesIncomingCredentials) {
        co_return co_await resolveIncoming(account);
    }
    // Separate SMTP credentials never use OAuth2.
    const auto username = foundation::trimmingWhitespaceAndNewlines(account.smtpUsername.value_or(""));
    if (username.empty()) {
        throw AccountAuthenticationResolutionError(Case::missingSMTPCredentials);
    }
    const auto id = account.id;
    auto stored =
        co_await pool.run([this, id] { return missingAsNone([&] { return keychain.loadSMTPCredentials(id); }); });
    if (!stored || stored->password.empty()) {
        throw AccountAuthenticationResolutionError(Case::missingSMTPCredentials);
    }
    co_return AccountAuthentication::password({username, std::move(stored->password)});
}

asio::awaitable<void> signInRefreshingRefusedToken(store::Uuid accountID, AccountAuthentication authentication,
                                                   std::function<asio::awaitable<void>(AccountAuthentication)> signIn,
                                                   std::function<asio::awaitable<AccountAuthentication>()> resolve) {
    std::optional<std::string> refusedToken;
    try {
        co_await signIn(authentication);
        co_return;
    } catch (const foundation::VarekError& error) {
        if (authentication.isPassword() || error.code() != foundation::VarekError::Code::invalidCredentials) throw;
        refusedToken = authentication.oauth2().accessToken;
    }
    OAuth2Service::noteRefusedAccessToken(accountID, *refusedToken);
    auto refreshed = co_await resolve();
    co_await signIn(std::move(refreshed));
}

asio::awaitable<AccountAuthentication> resolveIMAPAuthentication(model::EmailAccountSnapshot account,
                                                                 KeychainServicing& keychain,
                                                                 foundation::BlockingPool& pool,
                                                                 OAuthCredentialResolutionGate& gate) {
    co_return co_await AccountAuthenticationResolver(keychain, pool, gate).resolveIMAP(std::move(account));
}

asio::awaitable<AccountAuthentication> resolveSMTPAuthentication(model::EmailAccountSnapshot account,
                                                                 KeychainServicing& keychain,
                                                                 foundation::BlockingPool& pool,
                                                                 OAuthCredentialResolutionGate& gate) {
    co_return co_await AccountAuthenticationResolver(keychain, pool, gate).resolveSMTP(std::move(account));
}

} // namespace varek::services
