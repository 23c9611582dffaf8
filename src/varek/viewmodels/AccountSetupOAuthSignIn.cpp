#include "varek/viewmodels/AccountSetupOAuthSignIn.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/foundation/VarekError.h"
#include "varek/viewmodels/ErrorDescription.h"

#include <algorithm>

namespace varek::viewmodels {

using foundation::Localization;
using foundation::VarekError;
using services::OAuth2Credentials;
using services::OAuth2Provider;
using services::OAuth2Service;
using services::OAuth2Tokens;

namespace {

std::string providerName(OAuth2Provider provider) { return std::string(services::rawValue(provider)); }

// The service lives in this frame for as long as its call runs.
asio::awaitable<OAuth2Tokens> refreshWith(OAuth2Service service, std::string refreshToken, OAuth2Provider provider,
                                          foundation::BlockingPool& pool) {
    co_return co_await service.refreshTokens(std::move(refreshToken), provider, pool);
}

} // namespace

OAuthAuthorizationInputSnapshot::OAuthAuthorizationInputSnapshot(OAuth2Provider provider, std::string_view emailAddress,
                                                                 std::string_view username)
    : provider(provider), emailAddress(foundation::trimmingWhitespaceAndNewlines(emailAddress)),
      username(foundation::trimmingWhitespaceAndNewlines(username)),
      identity(this->emailAddress.empty() ? this->username : this->emailAddress) {}

AccountSetupOAuthSignIn::AccountSetupOAuthSignIn(foundation::BlockingPool& pool, asio::any_io_executor networkExecutor,
                                                 asio::any_io_executor mainExecutor)
    : pool_(pool), networkExecutor_(std::move(networkExecutor)), mainExecutor_(std::move(mainExecutor)) {}

AccountSetupOAuthSignIn::~AccountSetupOAuthSignIn() {
    *self_ = nullptr;
    if (task_) task_->cancel();
}

bool AccountSetupOAuthSignIn::isAvailable(OAuth2Provider provider) const {
    const auto providers = availableProviders();
    return std::find(providers.begin(), providers.end(), provider) != providers.end();
}

AccountSetupOAuthSignIn::Selection AccountSetupOAuthSignIn::normalizeOAuthSelection(bool usesOAuth2,
                                                                                    OAuth2Provider provider) const {
    const auto providers = availableProviders();
    if (providers.empty()) return {false, provider};
    if (std::find(providers.begin(), providers.end(), provider) == providers.end()) provider = providers.front();
    return {usesOAuth2, provider};
}

std::optional<std::string> AccountSetupOAuthSignIn::oauthConfigurationMessage(bool usesOAuth2,
                                                                              OAuth2Provider provider) const {
    if (!usesOAuth2) return std::nullopt;
    if (availableProviders().empty()) {
        return Localization::text(
            "oauth.setup.none_configured",
            "OAuth2 browser sign-in is not configured in this build yet. Use a password or app password for now.");
    }
    if (!isAvailable(provider)) {
        return Localization::format(
            "oauth.setup.provider_not_configured",
            "%@ OAuth2 is not configured in this build yet. Choose another provider or use a password for now.",
            {providerName(provider)});
    }
    return std::nullopt;
}

bool AccountSetupOAuthSignIn::canAuthorizeOAuth(OAuth2Provider provider, std::string_view username) const {
    return isAvailable(provider) && !isAuthorizing_ && !foundation::trimmingWhitespaceAndNewlines(username).empty();
}

std::string AccountSetupOAuthSignIn::oauthActionTitle(OAuth2Provider provider) const {
    const auto name = providerName(provider);
    if (isAvailable(provider)) {
        return credentials_ ? Localization::format("oauth.action.reconnect_provider", "Reconnect %@", {name})
                            : Localization::format("oauth.action.connect_provider", "Connect %@", {name});
    }
    if (availableProviders().empty()) return Localization::text("oauth.action.unavailable", "OAuth2 Unavailable");
    return Localization::format("oauth.action.provider_unavailable", "%@ Unavailable", {name});
}

std::string AccountSetupOAuthSignIn::oauthProviderHint() const {
    if (availableProviders().empty()) {
        return Localization::text("oauth.hint.browser_not_configured",
                                  "OAuth2 browser sign-in is not configured in this build");
    }
    return Localization::text("oauth.hint.select_provider",
                              "Select the provider Varek should authorize in your browser");
}

std::string AccountSetupOAuthSignIn::oauthFieldHint(bool usesOAuth2, OAuth2Provider provider) const {
    if (oauthConfigurationMessage(usesOAuth2, provider)) {
        return Localization::text("oauth.hint.client_id_required",
                                  "Browser sign-in is unavailable until the provider client ID is configured");
    }
    return Localization::text("oauth.hint.automatic_refresh",
                              "Authorize once and Varek will refresh tokens automatically");
}

std::optional<std::string> AccountSetupOAuthSignIn::connectedLabel() const {
    if (!credentials_) return std::nullopt;
    return Localization::format("account_setup.oauth.connected", "%1$@ connected as %2$@",
                                {credentials_->provider, credentials_->email});
}

std::optional<AccountSetupOAuthSignIn::Callout> AccountSetupOAuthSignIn::statusCallout(bool usesOAuth2,
                                                                                       OAuth2Provider provider) const {
    if (auto message = oauthConfigurationMessage(usesOAuth2, provider)) return Callout{*message, CalloutTone::warning};
    // A failed reconnect leaves the earlier credentials standing, and their
    // label says enough.
    if (!credentials_ && statusMessage_) return Callout{*statusMessage_, CalloutTone::error};
    return std::nullopt;
}

void AccountSetupOAuthSignIn::authenticationMethodChanged(bool usesOAuth2) {
    current_.usesOAuth2 = usesOAuth2;
    setStatus(std::nullopt);
}

void AccountSetupOAuthSignIn::handleOAuthProviderChange(OAuth2Provider provider) {
    current_.provider = provider;
    statusMessage_.reset();
    if (credentials_ && credentials_->provider != providerName(provider)) credentials_.reset();
    changed();
}

void AccountSetupOAuthSignIn::emailAddressChanged(std::string emailAddress) {
    // Exact: credentials follow the address as typed, and typing the old
    // address again does not bring dropped ones back.
    if (!credentials_ || credentials_->email != emailAddress) {
        credentials_.reset();
        statusMessage_.reset();
    }
    current_.emailAddress = std::move(emailAddress);
    changed();
}

void AccountSetupOAuthSignIn::usernameChanged(std::string username) { current_.username = std::move(username); }

bool AccountSetupOAuthSignIn::connectOAuth(OAuth2Provider provider, std::string emailAddress, std::string username) {
    if (isAuthorizing_) return false;
    statusMessage_.reset();
    const OAuthAuthorizationInputSnapshot snapshot(provider, emailAddress, username);
    if (!isAvailable(provider)) {
        setStatus(oauthConfigurationMessage(true, provider));
        return true;
    }
    if (snapshot.identity.empty()) {
        setStatus(VarekError(VarekError::Domain::authentication, VarekError::Code::missingCredentials,
                             "Enter an email address before connecting OAuth2")
                      .errorDescription());
        return true;
    }
    current_ = {true, provider, std::move(emailAddress), std::move(username)};
    started_ = snapshot;
    isAuthorizing_ = true;
    const auto runID = ++runID_;
    task_ = foundation::spawnTask(mainExecutor_, run(makeService(), provider, pool_, networkExecutor_, self_, runID));
    changed();
    return true;
}

void AccountSetupOAuthSignIn::cancel() {
    if (!isAuthorizing_) return;
    // A new run number: whatever the cancelled task still reports is not
    // this sign-in's.
    ++runID_;
    isAuthorizing_ = false;
    if (task_) task_->cancel();
    task_.reset();
    changed();
    if (onFinished) onFinished({Outcome::Kind::cancelled, std::nullopt});
}

asio::awaitable<void> AccountSetupOAuthSignIn::run(OAuth2Service service, OAuth2Provider provider,
                                                   foundation::BlockingPool& pool, asio::any_io_executor network,
                                                   std::shared_ptr<AccountSetupOAuthSignIn*> self,
                                                   std::uint64_t runID) {
    std::exception_ptr error;
    std::optional<OAuth2Tokens> tokens;
    try {
        tokens = co_await service.authorize(provider, pool, std::move(network));
    } catch (...) {
        error = std::current_exception();
    }
    if (*self != nullptr) (*self)->finish(runID, error, std::move(tokens));
}

void AccountSetupOAuthSignIn::finish(std::uint64_t runID, std::exception_ptr error,
                                     std::optional<OAuth2Tokens> tokens) {
    if (runID != runID_ || !started_) return;
    const auto started = *started_;
    started_.reset();
    task_.reset();
    isAuthorizing_ = false;
    const bool isCurrent =
        current_.usesOAuth2 &&
        OAuthAuthorizationInputSnapshot(current_.provider, current_.emailAddress, current_.username) == started;
    Outcome outcome{Outcome::Kind::dropped, std::nullopt};
    if (error && foundation::isAbortError(error)) {
        outcome.kind = Outcome::Kind::cancelled;
    } else if (isCurrent && tokens) {
        credentials_ = OAuth2Credentials::fromTokens(providerName(started.provider), *tokens, started.identity, now());
        outcome.kind = Outcome::Kind::connected;
        if (started.username.empty()) {
            outcome.username = started.identity;
            current_.username = started.identity;
        }
    } else if (isCurrent) {
        statusMessage_ = errorDescription(error);
        outcome.kind = Outcome::Kind::failed;
    }
    changed();
    if (onFinished) onFinished(outcome);
}

asio::awaitable<OAuth2Credentials> AccountSetupOAuthSignIn::currentOAuthCredentials() {
    if (!credentials_) {
        throw VarekError(VarekError::Domain::authentication, VarekError::Code::missingCredentials,
                         "OAuth2 authorization is missing");
    }
    const auto held = *credentials_;
    const auto clock = now;
    if (model::secondsSinceReferenceDate(clock()) < held.expirationDate - refreshMarginSeconds) co_return held;
    const auto provider = services::oauth2ProviderFromRawValue(held.provider);
    if (!provider || !held.refreshToken) {
        throw VarekError(VarekError::Domain::authentication, VarekError::Code::noRefreshToken);
    }
    const auto self = self_;
    // Named first: g++ 12 destroys the temporaries of an argument list
    // under co_await twice.
    auto refresh = refreshWith(makeService(), *held.refreshToken, *provider, pool_);
    const auto tokens = co_await std::move(refresh);
    auto refreshed = OAuth2Credentials::fromTokens(held.provider, tokens, held.email, clock());
    if (!refreshed.refreshToken) refreshed.refreshToken = held.refreshToken;
    // Credentials that changed meanwhile (a new sign-in) are newer than
    // these and stay.
    if (*self != nullptr && (*self)->credentials_ == held) {
        (*self)->credentials_ = refreshed;
        (*self)->changed();
    }
    co_return refreshed;
}

void AccountSetupOAuthSignIn::setStatus(std::optional<std::string> message) {
    statusMessage_ = std::move(message);
    changed();
}

void AccountSetupOAuthSignIn::changed() const {
    if (onChange) onChange();
}

} // namespace varek::viewmodels
