#pragma once
// The browser sign-in of the add-account wizard: its busy flag, its status
// text and the credentials it produced, which live only here until the
// wizard saves them. The wizard owns the inputs (method, provider, address,
// user name) and tells this object about every change of them; a sign-in
// whose inputs changed while the browser was open is dropped.
//
// The sign-in runs as a task on the main executor that only ever awaits: the
// loopback listener works on the network executor and the token requests on
// the blocking pool. Main thread only.

// Before any Qt header: Qt's `emit` macro would break the task headers.
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/Task.h"
#include "varek/model/entities/ReferenceDate.h"
#include "varek/services/accounts/OAuth2Credentials.h"
#include "varek/services/accounts/OAuth2Provider.h"
#include "varek/services/accounts/OAuth2Service.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::viewmodels {

// The inputs of one sign-in, taken before the browser opens and compared
// when it comes back.
struct OAuthAuthorizationInputSnapshot {
    // Address and user name as typed; both are trimmed of white space and
    // line breaks here.
    OAuthAuthorizationInputSnapshot(services::OAuth2Provider provider, std::string_view emailAddress,
                                    std::string_view username);

    services::OAuth2Provider provider;
    std::string emailAddress;
    std::string username;
    // The address, or the user name when no address was given.
    std::string identity;

    bool operator==(const OAuthAuthorizationInputSnapshot&) const = default;
};

class AccountSetupOAuthSignIn {
public:
    struct Outcome {
        enum class Kind {
            connected, // the credentials are new
            failed,    // the status text says why
            dropped,   // the inputs changed meanwhile; nothing changed
            cancelled, // cancel()
        };
        Kind kind = Kind::failed;
        // With `connected` when the user name was blank: what the wizard's
        // user name becomes (the identity signed in as).
        std::optional<std::string> username;
    };

    enum class CalloutTone { warning, error };
    struct Callout {
        std::string text;
        CalloutTone tone = CalloutTone::warning;
        bool operator==(const Callout&) const = default;
    };

    AccountSetupOAuthSignIn(foundation::BlockingPool& pool, asio::any_io_executor networkExecutor,
                            asio::any_io_executor mainExecutor);
    // Cancels a running sign-in: its listener closes and its result is lost
    // with the wizard's other state.
    ~AccountSetupOAuthSignIn();
    AccountSetupOAuthSignIn(const AccountSetupOAuthSignIn&) = delete;
    AccountSetupOAuthSignIn& operator=(const AccountSetupOAuthSignIn&) = delete;

    bool isAuthorizingOAuth() const { return isAuthorizing_; }
    const std::optional<std::string>& oauthStatusMessage() const { return statusMessage_; }
    const std::optional<services::OAuth2Credentials>& oauthCredentials() const { return credentials_; }

    // What the account step shows, from the wizard's current inputs.
    std::vector<services::OAuth2Provider> availableProviders() const { return listAvailableProviders(); }
    bool isAvailable(services::OAuth2Provider provider) const;
    // The method and provider to keep: the first available provider when
    // the chosen one is not, the password method when none is.
    struct Selection {
        bool usesOAuth2 = false;
        services::OAuth2Provider provider = services::OAuth2Provider::google;
        bool operator==(const Selection&) const = default;
    };
    Selection normalizeOAuthSelection(bool usesOAuth2, services::OAuth2Provider provider) const;
    std::optional<std::string> oauthConfigurationMessage(bool usesOAuth2, services::OAuth2Provider provider) const;
    bool canAuthorizeOAuth(services::OAuth2Provider provider, std::string_view username) const;
    std::string oauthActionTitle(services::OAuth2Provider provider) const;
    std::string oauthProviderHint() const;
    std::string oauthFieldHint(bool usesOAuth2, services::OAuth2Provider provider) const;
    // "<provider> connected as <identity>" while credentials exist.
    std::optional<std::string> connectedLabel() const;
    std::optional<Callout> statusCallout(bool usesOAuth2, services::OAuth2Provider provider) const;

    // The wizard's input changes, each as it happens.
    // Clears the status text.
    void authenticationMethodChanged(bool usesOAuth2);
    // Clears the status text; credentials of another provider go.
    void handleOAuthProviderChange(services::OAuth2Provider provider);
    // Credentials signed in as another identity go, with the status text.
    void emailAddressChanged(std::string emailAddress);
    void usernameChanged(std::string username);

    // The connect button, with the wizard's inputs as typed. False when a
    // sign-in is already running (nothing changes); otherwise the status
    // text was cleared and the wizard resets its verification state, and the
    // sign-in either started or ended at once with a status text.
    bool connectOAuth(services::OAuth2Provider provider, std::string emailAddress, std::string username);
    // Ends a running sign-in at once: nothing is kept and no text shown.
    void cancel();

    // The credentials a connection test signs in with: as held, or
    // refreshed (and held from then on) when they expire within a minute.
    // Throws VarekError (authentication: missingCredentials without
    // credentials, noRefreshToken when they cannot be refreshed) or the
    // refresh's error.
    asio::awaitable<services::OAuth2Credentials> currentOAuthCredentials();

    // Called on every change of the state above.
    std::function<void()> onChange;
    // Called once per sign-in that connectOAuth() started, when it ends.
    std::function<void(const Outcome&)> onFinished;

    // Each sign-in and refresh runs on a new service made here.
    std::function<services::OAuth2Service()> makeService = [] { return services::OAuth2Service(); };
    // Google, Microsoft, Yahoo order; empty while OAuth2 is off.
    std::function<std::vector<services::OAuth2Provider>()> listAvailableProviders = [] {
        return services::availableProviders();
    };
    std::function<model::Timestamp()> now = [] { return model::currentTimestamp(); };

    // Credentials refreshed from this long before their end.
    static constexpr double refreshMarginSeconds = 60;

private:
    struct Current {
        bool usesOAuth2 = true;
        services::OAuth2Provider provider = services::OAuth2Provider::google;
        std::string emailAddress;
        std::string username;
    };

    static asio::awaitable<void> run(services::OAuth2Service service, services::OAuth2Provider provider,
                                     foundation::BlockingPool& pool, asio::any_io_executor network,
                                     std::shared_ptr<AccountSetupOAuthSignIn*> self, std::uint64_t runID);
    void finish(std::uint64_t runID, std::exception_ptr error, std::optional<services::OAuth2Tokens> tokens);
    void setStatus(std::optional<std::string> message);
    void changed() const;

    foundation::BlockingPool& pool_;
    asio::any_io_executor networkExecutor_;
    asio::any_io_executor mainExecutor_;
    bool isAuthorizing_ = false;
    std::optional<std::string> statusMessage_;
    std::optional<services::OAuth2Credentials> credentials_;
    Current current_;
    std::optional<OAuthAuthorizationInputSnapshot> started_;
    std::uint64_t runID_ = 0;
    std::optional<foundation::Task<void>> task_;
    // Points at this object while it lives; tasks hold it to find out.
    std::shared_ptr<AccountSetupOAuthSignIn*> self_ = std::make_shared<AccountSetupOAuthSignIn*>(this);
};

} // namespace varek::viewmodels
