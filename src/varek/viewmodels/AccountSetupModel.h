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

// Before any Qt header: Qt's `emit` macro would break the task headers.
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/TLSCertificatePin.h"
#include "varek/foundation/Task.h"
#include "varek/model/entities/ReferenceDate.h"
#include "varek/services/accounts/OAuth2Credentials.h"
#include "varek/store/TransactionalMutation.h"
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
}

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
        // Keychain calls and token refreshes; must outlive the model's tasks.
        foundation::BlockingPool* blockingPool = nullptr;
        std::shared_ptr<services::KeychainService> keychain;
        // The main store context the account is inserted into.
        std::shared_ptr<store::ObjectContext> context;
        // The user's pinned certificates; none: the system roots only.
        std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore;
        // Defaults: services::isAvailable, a new OAuth2Service's refresh,
        // the current time, the context's own save.
        std::function<bool(services::OAuth2Provider)> isOAuthProviderAvailable;
        std::function<asio::awaitable<services::OAuth2Tokens>(std::string refreshToken,
                                                              services::OAuth2Provider provider)>
            refreshTokens;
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
    // normalises the provider selection.
    AccountSetupAuthenticationMethod authenticationMethod() const { return authenticationMethod_; }
    void setAuthenticationMethod(AccountSetupAuthenticationMethod value);
    // A change resets the test status and drops credentials of another
    // provider.
    services::OAuth2Provider oauthProvider() const { return oauthProvider_; }
    void setOAuthProvider(services::OAuth2Provider value);
    const std::optional<services::OAuth2Credentials>& oauthCredentials() const { return oauthCredentials_; }
    void setOAuthCredentials(std::optional<services::OAuth2Credentials> value);
    const std::optional<std::string>& oauthStatusMessage() const { return oauthStatusMessage_; }
    void setOAuthStatusMessage(std::optional<std::string> value);
    bool isAuthorizingOAuth() const { return isAuthorizingOAuth_; }
    void setAuthorizingOAuth(bool value);
    bool isDiscoveringSettings() const { return isDiscoveringSettings_; }
    void setDiscoveringSettings(bool value);
    const std::optional<std::string>& discoveryStatusMessage() const { return discoveryStatusMessage_; }
    void setDiscoveryStatusMessage(std::optional<std::string> value);

    // Discovered hosts the user has not confirmed yet (outside the address's
    // domain, or named by DNS). While any is listed the sign-in test sends
    // no secret anywhere and fails naming the host.
    const QStringList& hostsAwaitingConfirmation() const { return hostsAwaitingConfirmation_; }
    void setHostsAwaitingConfirmation(QStringList hosts);
    void confirmAwaitingHosts();

    // ---- presentation state ----------------------------------------------
    // What may be edited while a sign-in or a discovery runs: neither may
    // have its inputs changed under it.
    bool isEmailAddressEditable() const { return !isAuthorizingOAuth_ && !isDiscoveringSettings_; }
    bool isUsernameEditable() const { return !isAuthorizingOAuth_; }
    bool isAuthenticationMethodEditable() const { return !isAuthorizingOAuth_; }
    bool areServerSettingsEditable() const { return !isDiscoveringSettings_; }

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
    bool oauthProviderAvailable(services::OAuth2Provider provider) const;
    void finishVerification(std::exception_ptr failure);
    void finishSave(std::optional<store::Uuid> savedAccountID, std::exception_ptr failure);

    static asio::awaitable<services::OAuth2Tokens>
    refreshWithNewService(std::string refreshToken, services::OAuth2Provider provider, foundation::BlockingPool* pool);
    static asio::awaitable<void> verificationRun(AccountSetupModel* self, std::shared_ptr<bool> alive);
    static asio::awaitable<void> saveRun(AccountSetupModel* self, std::shared_ptr<bool> alive,
                                         std::shared_ptr<const SavePlan> plan);
    // The credentials to sign in with, refreshed (and kept in the state)
    // when they expire within a minute.
    static asio::awaitable<services::OAuth2Credentials> currentOAuthCredentials(AccountSetupModel* self,
                                                                                std::shared_ptr<bool> alive);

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
    std::optional<services::OAuth2Credentials> oauthCredentials_;
    std::optional<std::string> oauthStatusMessage_;
    bool isAuthorizingOAuth_ = false;
    bool isDiscoveringSettings_ = false;
    std::optional<std::string> discoveryStatusMessage_;
    QStringList hostsAwaitingConfirmation_;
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
