#pragma once
// The state of the add-account wizard and everything it does without
// widgets: three steps (account, servers, verify), the checks that keep a
// step from being left incomplete, provider presets, a real IMAP and SMTP
// sign-in test of exactly the inputs that will be saved, and the save of the
// account, its default identity and mailboxes and its keychain items.
//
// Main thread only. Inputs are kept exactly as typed; they are trimmed only
// where they are checked, used for a connection or stored. Every change of
// the state emits changed(); a change of an input the sign-in test covers
// withdraws an earlier successful test.
//
// The sign-in test and the save run as tasks on the main executor that only
// wait there: the connections run on the network executor, keychain calls on
// the blocking pool. A task outliving the model writes nothing.
//
// The browser sign-in (AccountSetupOAuthSignIn) and settings discovery
// (AccountSetupSettingsDiscovery) are the model's own parts: they hold their
// busy flags, status texts and the sign-in's credentials, the model tells
// them every input change they depend on, and what they produce comes back
// into the inputs here.

// Before any Qt header: Qt's `emit` macro would break the task headers.
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/TLSCertificatePin.h"
#include "varek/foundation/Task.h"
#include "varek/model/entities/ReferenceDate.h"
#include "varek/services/accounts/OAuth2Credentials.h"
#include "varek/store/TransactionalMutation.h"
#include "varek/viewmodels/AccountSetupOAuthSignIn.h"
#include "varek/viewmodels/AccountSetupSettingsDiscovery.h"
#include "varek/viewmodels/AccountSetupTypes.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varek::store {
class ObjectContext;
}

namespace varek::services {
class KeychainService;
class MailAccountDiscoveryService;
} // namespace varek::services

namespace varek::viewmodels {

class AccountSetupModel : public QObject {
    Q_OBJECT

public:
    using Field = AccountSetupField;

    struct Dependencies {
        // The main thread, where every state change happens.
        asio::any_io_executor mainExecutor;
        // Where the sign-in test's connections run.
        asio::any_io_executor networkExecutor;
        // Keychain calls and token requests; required, and must outlive the
        // model's tasks.
        foundation::BlockingPool* blockingPool = nullptr;
        std::shared_ptr<services::KeychainService> keychain;
        // The main store context the account is inserted into.
        std::shared_ptr<store::ObjectContext> context;
        // The user's pinned certificates; none: the system roots only.
        std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore;
        // "Discover Settings" asks it; required, and must outlive the model.
        services::MailAccountDiscoveryService* discoveryService = nullptr;
        // Defaults: the build's configured providers, a default
        // OAuth2Service for each sign-in and token refresh, the current
        // time, the context's own save.
        std::function<bool(services::OAuth2Provider)> isOAuthProviderAvailable;
        std::function<services::OAuth2Service()> makeOAuthService;
        std::function<model::Timestamp()> now;
        store::ContextSaver saveContext;
    };

    // `onAccountSaved` is called once, with the new account's id, after a
    // successful save; dismissRequested() follows it.
    AccountSetupModel(Dependencies dependencies, std::function<void(const store::Uuid&)> onAccountSaved,
                      QObject* parent = nullptr);
    ~AccountSetupModel() override;

    // ---- inputs ----------------------------------------------------------
    const std::string& displayName() const { return displayName_; }
    void setDisplayName(std::string value);
    // Runs the address change rules: user names that follow the address,
    // OAuth2 credentials of another address dropped, the OAuth2 provider
    // suggested, the discovery status cleared, the provider preset applied.
    const std::string& emailAddress() const { return emailAddress_; }
    void setEmailAddress(std::string value);
    const std::string& username() const { return username_; }
    void setUsername(std::string value);
    const std::string& password() const { return password_; }
    void setPassword(std::string value);

    // A host edit drops the hosts no longer in use from those awaiting
    // confirmation.
    const std::string& imapHost() const { return imapHost_; }
    void setImapHost(std::string value);
    const std::string& imapPort() const { return imapPort_; }
    void setImapPort(std::string value);
    const std::string& smtpHost() const { return smtpHost_; }
    void setSmtpHost(std::string value);
    const std::string& smtpPort() const { return smtpPort_; }
    void setSmtpPort(std::string value);
    const std::string& smtpUsername() const { return smtpUsername_; }
    void setSmtpUsername(std::string value);
    const std::string& smtpPassword() const { return smtpPassword_; }
    void setSmtpPassword(std::string value);
    // Switching it off with an empty SMTP user name copies the user name.
    bool smtpUsesIncomingCredentials() const { return smtpUsesIncomingCredentials_; }
    void setSmtpUsesIncomingCredentials(bool value);
    // A change of security moves the port to the new mode's standard port
    // when it still holds the other mode's (993/143, 465/587); any other
    // port, a discovered one say, is kept.
    bool imapUseImplicitTLS() const { return imapUseImplicitTLS_; }
    void setImapUseImplicitTLS(bool value);
    bool smtpUseImplicitTLS() const { return smtpUseImplicitTLS_; }
    void setSmtpUseImplicitTLS(bool value);

    // A change clears the OAuth2 status and the test status; to OAuth2 it
    // normalises the provider selection. Credentials stay either way.
    AccountSetupAuthenticationMethod authenticationMethod() const { return authenticationMethod_; }
    void setAuthenticationMethod(AccountSetupAuthenticationMethod value);
    // A change resets the test status and drops credentials of another
    // provider.
    services::OAuth2Provider oauthProvider() const { return oauthProvider_; }
    void setOAuthProvider(services::OAuth2Provider value);

    // ---- OAuth2 sign-in ------------------------------------------------------
    // The credentials of the last sign-in; they live only here until saved.
    const std::optional<services::OAuth2Credentials>& oauthCredentials() const { return oauth_->oauthCredentials(); }
    const std::optional<std::string>& oauthStatusMessage() const { return oauth_->oauthStatusMessage(); }
    bool isAuthorizingOAuth() const { return oauth_->isAuthorizingOAuth(); }
    std::vector<services::OAuth2Provider> availableOAuthProviders() const { return oauth_->availableProviders(); }
    bool canAuthorizeOAuth() const { return oauth_->canAuthorizeOAuth(oauthProvider_, username_); }
    std::string oauthActionTitle() const { return oauth_->oauthActionTitle(oauthProvider_); }
    std::string oauthProviderHint() const { return oauth_->oauthProviderHint(); }
    std::string oauthFieldHint() const;
    // "<provider> connected as <identity>" while credentials exist.
    std::optional<std::string> oauthConnectedLabel() const { return oauth_->connectedLabel(); }
    std::optional<AccountSetupOAuthSignIn::Callout> oauthStatusCallout() const;
    // The connect button: opens the provider's page in the browser. Returns
    // the test status to idle; a sign-in for the inputs still entered when
    // the browser comes back sets the credentials, and a blank user name
    // becomes the identity signed in as.
    void connectOAuth();
    // Ends a running sign-in; nothing of it is kept.
    void cancelOAuth();

    // ---- settings discovery --------------------------------------------------
    bool isDiscoveringSettings() const { return discovery_->isDiscoveringSettings(); }
    const std::optional<std::string>& discoveryStatusMessage() const { return discovery_->discoveryStatusMessage(); }
    bool canDiscoverSettings() const { return discovery_->canDiscover(emailAddress_); }
    static std::string discoveryExplanation() { return AccountSetupSettingsDiscovery::explanation(); }
    std::string discoveryActionAccessibilityLabel() const { return discovery_->actionAccessibilityLabel(); }
    // "Discover Settings": an answer for the address still entered fills
    // the servers, their security, the user names and the shared-credentials
    // switch, and returns the test status to idle.
    void discoverSettings();

    // Discovered hosts the user has not confirmed yet (outside the address's
    // domain, or named by DNS). While any is listed the sign-in test sends
    // no secret anywhere and fails naming the host.
    const QStringList& hostsAwaitingConfirmation() const { return hostsAwaitingConfirmation_; }
    void setHostsAwaitingConfirmation(QStringList hosts);
    void confirmAwaitingHosts();
    // What the view asks the user while hosts await confirmation; none
    // otherwise.
    std::optional<std::string> hostConfirmationMessage() const;

    // ---- presentation state ----------------------------------------------
    // What may be edited while a sign-in or a discovery runs: neither may
    // have its inputs changed under it.
    bool isEmailAddressEditable() const { return !isAuthorizingOAuth() && !isDiscoveringSettings(); }
    bool isUsernameEditable() const { return !isAuthorizingOAuth(); }
    bool isAuthenticationMethodEditable() const { return !isAuthorizingOAuth(); }
    bool isOAuthProviderEditable() const { return !isAuthorizingOAuth(); }
    bool areServerSettingsEditable() const { return !isDiscoveringSettings(); }

    bool showPassword() const { return showPassword_; }
    // "Show password" / "Hide password": the reveal button's label and tip.
    std::string passwordVisibilityActionTitle() const;
    std::string smtpPasswordVisibilityActionTitle() const;
    void togglePasswordVisibility();
    bool showSMTPPassword() const { return showSMTPPassword_; }
    void toggleSMTPPasswordVisibility();
    bool showsSecurityOptions() const { return showsSecurityOptions_; }
    void setShowsSecurityOptions(bool value);
    const std::optional<Field>& focusedField() const { return focusedField_; }
    void setFocusedField(std::optional<Field> value);
    // Where a selection of the password field goes once the field was
    // replaced: cut to the password's length in UTF-16 units.
    static std::pair<int, int> clampedPasswordSelection(int start, int length, int passwordLength);

    // ---- steps and footer ------------------------------------------------
    AccountSetupStep currentStep() const { return currentStep_; }
    void advanceStep();
    void goBack();
    // The view calls it when a step appears: the account step normalises
    // the OAuth2 selection; each step moves the focus to its first target.
    void stepShown();
    int stepNumber() const { return static_cast<int>(currentStep_) + 1; }
    // "Step 1 of 3".
    std::string stepProgressText() const;
    // "Account, step 1 of 3": the progress block's accessible label.
    std::string progressAccessibilityLabel() const;

    bool isValidating() const { return isValidating_; }
    bool isSaving() const { return isSaving_; }
    const ValidationState& validationState() const { return validationState_; }
    void setValidationState(ValidationState value);
    const AccountSetupVerificationTracker& verificationTracker() const { return verificationTracker_; }

    bool isCurrentStepComplete() const;
    // The first problem of the current step; none when it is complete.
    std::optional<std::string> validationMessage() const;

    bool showsBackButton() const { return currentStep_ != AccountSetupStep::account; }
    bool isBackEnabled() const;
    bool isPrimaryActionEnabled() const;
    std::string primaryActionTitle() const;
    std::string primaryActionToolTip() const;
    std::string primaryActionAccessibilityLabel() const;
    std::string primaryActionAccessibilityHint() const { return validationMessage().value_or(std::string()); }
    // The text assistive technology announces for the current status.
    std::string statusAnnouncement() const;

    // Continue, Verify / Try Again, or Add Account, by step and status.
    void performPrimaryAction();

    // ---- account step ------------------------------------------------------
    std::optional<AccountSetupProvider> suggestedOAuthProvider() const;
    void applyProviderPreset();
    // The hint for a recognised provider; none otherwise.
    std::optional<std::string> providerHintText() const;
    bool showsAuthenticationMethodPicker() const;
    void normalizeOAuthSelection();
    std::optional<std::string> oauthConfigurationMessage() const;

    // ---- verification ------------------------------------------------------
    AccountSetupVerificationSnapshot makeVerificationSnapshot() const;
    void invalidateVerificationIfNeeded(const AccountSetupVerificationSnapshot& snapshot);
    // The summary card of the verify step: (label, value) as typed.
    std::vector<std::pair<std::string, std::string>> verificationSummary() const;
    // Starts a sign-in test; nothing while one runs.
    void runVerification();

    // ---- save --------------------------------------------------------------
    // Saves when the test passed with the current inputs; otherwise returns
    // to the unverified state.
    void addAccount();

signals:
    void changed();
    // After a successful save, once onAccountSaved has run.
    void dismissRequested();

public:
    // What a save writes, taken from the state when it starts.
    struct SavePlan;

private:
    void inputsChanged();
    void notify() { emit changed(); }
    void pruneAwaitingHosts();
    void handleEmailAddressChange(const std::string& oldValue);
    void changeOAuthProvider(services::OAuth2Provider value);
    void signInFinished(const AccountSetupOAuthSignIn::Outcome& outcome);
    void applyDiscoveredSettings(const DiscoveredAccountSettings& settings);
    void finishVerification(std::exception_ptr failure);
    void finishSave(std::optional<store::Uuid> savedAccountID, std::exception_ptr failure);

    static asio::awaitable<void> verificationRun(AccountSetupModel* self, std::shared_ptr<bool> alive);
    static asio::awaitable<void> saveRun(AccountSetupModel* self, std::shared_ptr<bool> alive,
                                         std::shared_ptr<const SavePlan> plan);

    Dependencies deps_;
    std::function<void(const store::Uuid&)> onAccountSaved_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::string displayName_;
    std::string emailAddress_;
    std::string username_;
    std::string password_;
    std::string imapHost_;
    std::string imapPort_ = "993";
    std::string smtpHost_;
    std::string smtpPort_ = "465";
    std::string smtpUsername_;
    std::string smtpPassword_;
    bool smtpUsesIncomingCredentials_ = true;
    bool imapUseImplicitTLS_ = true;
    bool smtpUseImplicitTLS_ = true;
    AccountSetupAuthenticationMethod authenticationMethod_ = AccountSetupAuthenticationMethod::password;
    services::OAuth2Provider oauthProvider_ = services::OAuth2Provider::google;
    std::unique_ptr<AccountSetupOAuthSignIn> oauth_;
    std::unique_ptr<AccountSetupSettingsDiscovery> discovery_;
    QStringList hostsAwaitingConfirmation_;
    std::string hostConfirmationMessage_;
    AccountSetupStep currentStep_ = AccountSetupStep::account;
    bool isValidating_ = false;
    bool isSaving_ = false;
    ValidationState validationState_;
    AccountSetupVerificationTracker verificationTracker_;
    AccountSetupVerificationSnapshot lastSnapshot_;
    bool showPassword_ = false;
    bool showSMTPPassword_ = false;
    bool showsSecurityOptions_ = false;
    std::optional<Field> focusedField_;
};

} // namespace varek::viewmodels
