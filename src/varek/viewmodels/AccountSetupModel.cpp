#include "varek/viewmodels/AccountSetupModel.h"

#include "varek/foundation/EmailAddress.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/accounts/MailAccountDiscoveryService.h"
#include "varek/services/accounts/OAuth2Service.h"

#include <stdexcept>

namespace varek::viewmodels {

using foundation::Localization;
using services::OAuth2Provider;

namespace {

std::string hostKey(std::string_view host) {
    return foundation::asciiLowercased(foundation::trimmingWhitespaceAndNewlines(host));
}

} // namespace

AccountSetupModel::AccountSetupModel(Dependencies dependencies, std::function<void(const store::Uuid&)> onAccountSaved,
                                     QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), onAccountSaved_(std::move(onAccountSaved)) {
    if (!deps_.blockingPool || !deps_.discoveryService) {
        throw std::invalid_argument("The account setup needs a blocking pool and a discovery service.");
    }
    if (!deps_.now) deps_.now = [] { return model::currentTimestamp(); };
    if (!deps_.saveContext) deps_.saveContext = store::defaultContextSaver;

    oauth_ = std::make_unique<AccountSetupOAuthSignIn>(*deps_.blockingPool, deps_.networkExecutor, deps_.mainExecutor);
    if (deps_.isOAuthProviderAvailable) {
        oauth_->listAvailableProviders = [available = deps_.isOAuthProviderAvailable] {
            std::vector<OAuth2Provider> providers;
            for (const auto provider : services::allOAuth2Providers) {
                if (available(provider)) providers.push_back(provider);
            }
            return providers;
        };
    }
    if (deps_.makeOAuthService) oauth_->makeService = deps_.makeOAuthService;
    oauth_->now = deps_.now;
    // New or refreshed credentials are an input the sign-in test covers.
    oauth_->onChange = [this] { inputsChanged(); };
    oauth_->onFinished = [this](const AccountSetupOAuthSignIn::Outcome& outcome) { signInFinished(outcome); };

    discovery_ = std::make_unique<AccountSetupSettingsDiscovery>(*deps_.discoveryService, deps_.mainExecutor);
    discovery_->apply = [this](const DiscoveredAccountSettings& settings) { applyDiscoveredSettings(settings); };
    discovery_->onChange = [this] { notify(); };

    lastSnapshot_ = makeVerificationSnapshot();
    stepShown();
}

AccountSetupModel::~AccountSetupModel() {
    *alive_ = false;
    // Their callbacks reach into this object; a running sign-in or
    // discovery ends here without a word.
    oauth_->onChange = nullptr;
    oauth_->onFinished = nullptr;
    discovery_->onChange = nullptr;
    discovery_->apply = nullptr;
}

// ---- inputs --------------------------------------------------------------

void AccountSetupModel::inputsChanged() {
    // The sign-in compares the user name it started with when the browser
    // returns; it follows every writer of the name, not only the field.
    oauth_->usernameChanged(username_);
    auto snapshot = makeVerificationSnapshot();
    if (snapshot != lastSnapshot_) {
        lastSnapshot_ = snapshot;
        invalidateVerificationIfNeeded(snapshot);
    }
    notify();
}

#define VAREK_ACCOUNT_SETUP_SETTER(name, member)                                                                       \
    void AccountSetupModel::name(std::string value) {                                                                  \
        if (member == value) return;                                                                                   \
        member = std::move(value);                                                                                     \
        inputsChanged();                                                                                               \
    }

VAREK_ACCOUNT_SETUP_SETTER(setDisplayName, displayName_)
VAREK_ACCOUNT_SETUP_SETTER(setPassword, password_)
VAREK_ACCOUNT_SETUP_SETTER(setImapPort, imapPort_)
VAREK_ACCOUNT_SETUP_SETTER(setSmtpPort, smtpPort_)
VAREK_ACCOUNT_SETUP_SETTER(setSmtpUsername, smtpUsername_)
VAREK_ACCOUNT_SETUP_SETTER(setSmtpPassword, smtpPassword_)

#undef VAREK_ACCOUNT_SETUP_SETTER

void AccountSetupModel::setEmailAddress(std::string value) {
    if (emailAddress_ == value) return;
    std::string oldValue = std::exchange(emailAddress_, std::move(value));
    handleEmailAddressChange(oldValue);
    inputsChanged();
}

void AccountSetupModel::setUsername(std::string value) {
    if (username_ == value) return;
    username_ = std::move(value);
    inputsChanged();
}

void AccountSetupModel::setImapHost(std::string value) {
    if (imapHost_ == value) return;
    imapHost_ = std::move(value);
    pruneAwaitingHosts();
    inputsChanged();
}

void AccountSetupModel::setSmtpHost(std::string value) {
    if (smtpHost_ == value) return;
    smtpHost_ = std::move(value);
    pruneAwaitingHosts();
    inputsChanged();
}

void AccountSetupModel::setSmtpUsesIncomingCredentials(bool value) {
    if (smtpUsesIncomingCredentials_ == value) return;
    smtpUsesIncomingCredentials_ = value;
    if (!value && smtpUsername_.empty()) smtpUsername_ = username_;
    inputsChanged();
}

namespace {

// A security change moves a port that still holds the other mode's standard
// port; any other port (typed, or discovered) is the user's or the
// provider's choice and stays.
void followSecurity(std::string& port, bool implicitTLS, std::int64_t implicitPort, std::int64_t startTLSPort) {
    const auto from = std::to_string(implicitTLS ? startTLSPort : implicitPort);
    if (port == from) port = std::to_string(implicitTLS ? implicitPort : startTLSPort);
}

} // namespace

void AccountSetupModel::setImapUseImplicitTLS(bool value) {
    if (imapUseImplicitTLS_ == value) return;
    imapUseImplicitTLS_ = value;
    followSecurity(imapPort_, value, imapImplicitTLSPort, imapStartTLSPort);
    inputsChanged();
}

void AccountSetupModel::setSmtpUseImplicitTLS(bool value) {
    if (smtpUseImplicitTLS_ == value) return;
    smtpUseImplicitTLS_ = value;
    followSecurity(smtpPort_, value, smtpImplicitTLSPort, smtpStartTLSPort);
    inputsChanged();
}

void AccountSetupModel::setAuthenticationMethod(AccountSetupAuthenticationMethod value) {
    if (authenticationMethod_ == value) return;
    authenticationMethod_ = value;
    validationState_ = ValidationState::idle();
    oauth_->authenticationMethodChanged(value == AccountSetupAuthenticationMethod::oauth2);
    if (value == AccountSetupAuthenticationMethod::oauth2) normalizeOAuthSelection();
    inputsChanged();
}

void AccountSetupModel::setOAuthProvider(OAuth2Provider value) {
    if (oauthProvider_ == value) return;
    changeOAuthProvider(value);
    inputsChanged();
}

void AccountSetupModel::changeOAuthProvider(OAuth2Provider value) {
    oauthProvider_ = value;
    validationState_ = ValidationState::idle();
    oauth_->handleOAuthProviderChange(value);
}

void AccountSetupModel::connectOAuth() {
    if (authenticationMethod_ != AccountSetupAuthenticationMethod::oauth2) return;
    if (!oauth_->connectOAuth(oauthProvider_, emailAddress_, username_)) return;
    validationState_ = ValidationState::idle();
    notify();
}

void AccountSetupModel::cancelOAuth() { oauth_->cancel(); }

void AccountSetupModel::signInFinished(const AccountSetupOAuthSignIn::Outcome& outcome) {
    if (outcome.kind == AccountSetupOAuthSignIn::Outcome::Kind::connected && outcome.username) {
        setUsername(*outcome.username);
    }
    notify();
}

std::string AccountSetupModel::oauthFieldHint() const {
    return oauth_->oauthFieldHint(authenticationMethod_ == AccountSetupAuthenticationMethod::oauth2, oauthProvider_);
}

std::optional<AccountSetupOAuthSignIn::Callout> AccountSetupModel::oauthStatusCallout() const {
    return oauth_->statusCallout(authenticationMethod_ == AccountSetupAuthenticationMethod::oauth2, oauthProvider_);
}

void AccountSetupModel::discoverSettings() { discovery_->discoverSettings(emailAddress_); }

void AccountSetupModel::applyDiscoveredSettings(const DiscoveredAccountSettings& settings) {
    // Straight into the fields: a discovered port stays whatever its
    // security, and the view never shows half an answer.
    imapHost_ = settings.imapHost;
    imapPort_ = settings.imapPort;
    imapUseImplicitTLS_ = settings.imapUseImplicitTLS;
    smtpHost_ = settings.smtpHost;
    smtpPort_ = settings.smtpPort;
    smtpUseImplicitTLS_ = settings.smtpUseImplicitTLS;
    username_ = settings.username;
    smtpUsername_ = settings.smtpUsername;
    smtpUsesIncomingCredentials_ = settings.smtpUsesIncomingCredentials;
    // Separate SMTP credentials start with the account password; a token
    // is no SMTP password.
    if (!smtpUsesIncomingCredentials_ && smtpPassword_.empty() &&
        authenticationMethod_ == AccountSetupAuthenticationMethod::password) {
        smtpPassword_ = password_;
    }
    validationState_ = ValidationState::idle();
    hostsAwaitingConfirmation_ = settings.hostsAwaitingConfirmation;
    hostsAwaitingConfirmation_.removeDuplicates();
    hostConfirmationMessage_ = settings.confirmationMessage;
    pruneAwaitingHosts();
    inputsChanged();
}

std::optional<std::string> AccountSetupModel::hostConfirmationMessage() const {
    if (hostsAwaitingConfirmation_.isEmpty()) return std::nullopt;
    if (!hostConfirmationMessage_.empty()) return hostConfirmationMessage_;
    auto message = Localization::text("account_setup.discovery.confirm_hosts",
                                      "Confirm these servers before Varek signs in to them:");
    for (const auto& host : hostsAwaitingConfirmation_)
        message += "\n" + host.toStdString();
    return message;
}

void AccountSetupModel::setHostsAwaitingConfirmation(QStringList hosts) {
    hosts.removeDuplicates();
    if (hostsAwaitingConfirmation_ == hosts) return;
    hostsAwaitingConfirmation_ = std::move(hosts);
    hostConfirmationMessage_.clear();
    pruneAwaitingHosts();
    notify();
}

void AccountSetupModel::confirmAwaitingHosts() {
    if (hostsAwaitingConfirmation_.isEmpty()) return;
    hostsAwaitingConfirmation_.clear();
    hostConfirmationMessage_.clear();
    notify();
}

void AccountSetupModel::pruneAwaitingHosts() {
    const auto imap = hostKey(imapHost_);
    const auto smtp = hostKey(smtpHost_);
    const auto removed = hostsAwaitingConfirmation_.removeIf([&](const QString& host) {
        const auto key = hostKey(host.toStdString());
        return key != imap && key != smtp;
    });
    // Discovery's text names the hosts it listed; once one has gone the
    // plain list below speaks for the rest.
    if (removed > 0) hostConfirmationMessage_.clear();
}

void AccountSetupModel::handleEmailAddressChange(const std::string& oldValue) {
    if (username_.empty() || username_ == oldValue) username_ = emailAddress_;
    if (smtpUsername_.empty() || smtpUsername_ == oldValue) smtpUsername_ = emailAddress_;
    oauth_->emailAddressChanged(emailAddress_);
    if (const auto provider = suggestedOAuthProvider()) {
        if (const auto oauth = viewmodels::oauthProvider(*provider); oauth && oauth_->isAvailable(*oauth)) {
            if (oauthProvider_ != *oauth) changeOAuthProvider(*oauth);
        }
    }
    discovery_->emailAddressChanged(emailAddress_);
    applyProviderPreset();
}

// ---- presentation state --------------------------------------------------

void AccountSetupModel::togglePasswordVisibility() {
    showPassword_ = !showPassword_;
    // The widget is replaced; the view puts the focus (and the selection,
    // through clampedPasswordSelection) back into the new one.
    notify();
}

void AccountSetupModel::toggleSMTPPasswordVisibility() {
    showSMTPPassword_ = !showSMTPPassword_;
    notify();
}

std::string AccountSetupModel::passwordVisibilityActionTitle() const {
    return showPassword_ ? Localization::text("password.action.hide", "Hide password")
                         : Localization::text("password.action.show", "Show password");
}

std::string AccountSetupModel::smtpPasswordVisibilityActionTitle() const {
    return showSMTPPassword_ ? Localization::text("password.action.hide_smtp", "Hide outgoing mail password")
                             : Localization::text("password.action.show_smtp", "Show outgoing mail password");
}

void AccountSetupModel::setShowsSecurityOptions(bool value) {
    if (showsSecurityOptions_ == value) return;
    showsSecurityOptions_ = value;
    notify();
}

void AccountSetupModel::setFocusedField(std::optional<Field> value) {
    if (focusedField_ == value) return;
    focusedField_ = value;
    notify();
}

std::pair<int, int> AccountSetupModel::clampedPasswordSelection(int start, int length, int passwordLength) {
    const int clampedStart = std::clamp(start, 0, std::max(passwordLength, 0));
    const int remaining = std::max(passwordLength - clampedStart, 0);
    return {clampedStart, std::clamp(length, 0, remaining)};
}

// ---- steps and footer ----------------------------------------------------

void AccountSetupModel::advanceStep() {
    currentStep_ =
        currentStep_ == AccountSetupStep::account ? AccountSetupStep::servers : AccountSetupStep::verification;
    stepShown();
    notify();
}

void AccountSetupModel::goBack() {
    currentStep_ =
        currentStep_ == AccountSetupStep::verification ? AccountSetupStep::servers : AccountSetupStep::account;
    stepShown();
    notify();
}

void AccountSetupModel::stepShown() {
    switch (currentStep_) {
    case AccountSetupStep::account:
        normalizeOAuthSelection();
        focusedField_ = Field::displayName;
        break;
    case AccountSetupStep::servers: focusedField_ = Field::imapHost; break;
    case AccountSetupStep::verification: focusedField_ = Field::verifyConnection; break;
    }
    notify();
}

std::string AccountSetupModel::stepProgressText() const {
    return Localization::format("account_setup.step_progress", "Step %1$lld of %2$lld",
                                {std::to_string(stepNumber()), std::to_string(accountSetupStepCount)});
}

std::string AccountSetupModel::progressAccessibilityLabel() const {
    return Localization::format(
        "account_setup.accessibility.step", "%1$@, step %2$d of %3$d",
        {title(currentStep_), std::to_string(stepNumber()), std::to_string(accountSetupStepCount)});
}

void AccountSetupModel::setValidationState(ValidationState value) {
    if (validationState_ == value) return;
    validationState_ = std::move(value);
    notify();
}

bool AccountSetupModel::isCurrentStepComplete() const { return !validationMessage().has_value(); }

std::optional<std::string> AccountSetupModel::validationMessage() const {
    using foundation::trimmingWhitespaceAndNewlines;
    switch (currentStep_) {
    case AccountSetupStep::account:
        if (trimmingWhitespaceAndNewlines(displayName_).empty()) {
            return Localization::text("account_setup.validation.display_name", "Enter the name recipients should see.");
        }
        if (!foundation::parseEmailAddress(emailAddress_)) {
            return Localization::text("account_setup.validation.email", "Enter a valid email address.");
        }
        if (trimmingWhitespaceAndNewlines(username_).empty()) {
            return Localization::text("account_setup.validation.username", "Enter the account username.");
        }
        if (authenticationMethod_ == AccountSetupAuthenticationMethod::password && password_.empty()) {
            return Localization::text("account_setup.validation.password", "Enter a password or app password.");
        }
        if (authenticationMethod_ == AccountSetupAuthenticationMethod::oauth2 && !oauthCredentials()) {
            return Localization::text("account_setup.validation.oauth", "Connect the selected OAuth2 provider.");
        }
        return std::nullopt;
    case AccountSetupStep::servers:
        if (!isValidServerHost(imapHost_)) {
            return Localization::text("account_setup.validation.imap_host", "Enter a valid IMAP server.");
        }
        if (!parsePortNumber(imapPort_)) {
            return Localization::text("account_setup.validation.imap_port", "Enter an IMAP port from 1 through 65535.");
        }
        if (!isValidServerHost(smtpHost_)) {
            return Localization::text("account_setup.validation.smtp_host", "Enter a valid SMTP server.");
        }
        if (!parsePortNumber(smtpPort_)) {
            return Localization::text("account_setup.validation.smtp_port", "Enter an SMTP port from 1 through 65535.");
        }
        if (!smtpUsesIncomingCredentials_ && trimmingWhitespaceAndNewlines(smtpUsername_).empty()) {
            return Localization::text("account_setup.validation.smtp_username", "Enter the outgoing mail username.");
        }
        if (!smtpUsesIncomingCredentials_ && smtpPassword_.empty()) {
            return Localization::text("account_setup.validation.smtp_password",
                                      "Enter the outgoing mail password or app password.");
        }
        return std::nullopt;
    case AccountSetupStep::verification:
        if (isValidating_) {
            return Localization::text("account_setup.validation.verification_in_progress",
                                      "Connection verification is in progress.");
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool AccountSetupModel::isBackEnabled() const {
    return showsBackButton() && !isValidating_ && !isAuthorizingOAuth() && !isDiscoveringSettings() && !isSaving_;
}

bool AccountSetupModel::isPrimaryActionEnabled() const {
    return isCurrentStepComplete() && !isAuthorizingOAuth() && !isDiscoveringSettings() && !isSaving_;
}

std::string AccountSetupModel::primaryActionTitle() const {
    if (currentStep_ != AccountSetupStep::verification) {
        return Localization::text("account_setup.action.continue", "Continue");
    }
    switch (validationState_.kind) {
    case ValidationState::Kind::success: return Localization::text("account_setup.action.add_account", "Add Account");
    case ValidationState::Kind::failure: return Localization::text("Try Again", "Try Again");
    default: return Localization::text("account_setup.action.verify", "Verify");
    }
}

std::string AccountSetupModel::primaryActionToolTip() const {
    return validationMessage().value_or(primaryActionTitle());
}

std::string AccountSetupModel::primaryActionAccessibilityLabel() const {
    if (isValidating_) return Localization::text("account_setup.accessibility.verifying", "Verifying IMAP and SMTP");
    return primaryActionTitle();
}

std::string AccountSetupModel::statusAnnouncement() const {
    switch (validationState_.kind) {
    case ValidationState::Kind::idle:
        return Localization::format(
            "account_setup.accessibility.current_step", "%1$@, step %2$d of %3$d",
            {title(currentStep_), std::to_string(stepNumber()), std::to_string(accountSetupStepCount)});
    case ValidationState::Kind::validating:
        return Localization::text("account_setup.accessibility.verifying", "Verifying IMAP and SMTP");
    case ValidationState::Kind::success:
        return Localization::text("account_setup.accessibility.success",
                                  "Connection successful. Your account is ready to use.");
    case ValidationState::Kind::failure:
        return Localization::format("account_setup.accessibility.failure_format", "Connection failed. %@",
                                    {validationState_.message});
    }
    return {};
}

void AccountSetupModel::performPrimaryAction() {
    if (!isPrimaryActionEnabled()) return;
    if (currentStep_ != AccountSetupStep::verification) {
        advanceStep();
    } else if (validationState_.kind == ValidationState::Kind::success) {
        addAccount();
    } else {
        runVerification();
    }
}

// ---- account step --------------------------------------------------------

std::optional<AccountSetupProvider> AccountSetupModel::suggestedOAuthProvider() const {
    const auto address = foundation::parseEmailAddress(emailAddress_);
    if (!address) return std::nullopt;
    return accountSetupProvider(address->domain);
}

void AccountSetupModel::applyProviderPreset() {
    const auto address = foundation::parseEmailAddress(emailAddress_);
    if (!address) return;
    const auto preset = accountSetupProvider(address->domain)
                            ? services::MailAccountDiscoveryService::builtInConfiguration(address->domain, "")
                            : std::nullopt;
    if (preset) {
        imapHost_ = preset->incoming.hostname;
        imapPort_ = std::to_string(preset->incoming.port);
        imapUseImplicitTLS_ = preset->incoming.security == services::DiscoveredMailSecurity::implicitTLS;
        smtpHost_ = preset->outgoing.hostname;
        smtpPort_ = std::to_string(preset->outgoing.port);
        smtpUseImplicitTLS_ = preset->outgoing.security == services::DiscoveredMailSecurity::implicitTLS;
    } else {
        imapHost_ = "imap." + address->domain;
        smtpHost_ = "smtp." + address->domain;
    }
    pruneAwaitingHosts();
}

std::optional<std::string> AccountSetupModel::providerHintText() const {
    const auto provider = suggestedOAuthProvider();
    if (!provider) return std::nullopt;
    if (authenticationMethod_ == AccountSetupAuthenticationMethod::password) {
        switch (*provider) {
        case AccountSetupProvider::gmail:
            return Localization::text("account_setup.provider_hint.gmail",
                                      "Gmail requires an App Password. Enable 2-Step Verification, then create an "
                                      "App Password in your Google Account settings.");
        case AccountSetupProvider::outlook:
            return Localization::text("account_setup.provider_hint.outlook",
                                      "Microsoft 365 and Outlook.com require OAuth for IMAP. Browser OAuth sign-in is "
                                      "not included in this release, so these accounts can't be connected yet.");
        case AccountSetupProvider::icloud:
            return Localization::text("account_setup.provider_hint.icloud",
                                      "iCloud requires an App-Specific Password. Generate one on Apple's account "
                                      "website, under Sign-In and Security.");
        case AccountSetupProvider::yahoo:
            return Localization::text("account_setup.provider_hint.yahoo",
                                      "Yahoo requires an App Password. Generate one in your Yahoo Account Security "
                                      "settings.");
        }
        return std::nullopt;
    }
    if (oauthConfigurationMessage()) {
        return Localization::format("oauth.setup.provider_browser_unavailable",
                                    "%@ supports OAuth2, but this build is not configured for browser sign-in yet.",
                                    {services::rawValue(oauthProvider_)});
    }
    switch (*provider) {
    case AccountSetupProvider::gmail:
        return Localization::text("account_setup.provider_oauth_hint.gmail",
                                  "Google accounts can authorize directly with OAuth2 instead of using an app "
                                  "password.");
    case AccountSetupProvider::outlook:
        return Localization::text("account_setup.provider_oauth_hint.outlook",
                                  "Microsoft accounts work more reliably with OAuth2 than with legacy password auth.");
    case AccountSetupProvider::icloud:
        return Localization::text("account_setup.provider_oauth_hint.icloud",
                                  "iCloud still needs an app-specific password here because OAuth2 is not "
                                  "configured for Apple accounts.");
    case AccountSetupProvider::yahoo:
        return Localization::text("account_setup.provider_oauth_hint.yahoo",
                                  "Yahoo can authorize directly with OAuth2 if your client ID is configured.");
    }
    return std::nullopt;
}

bool AccountSetupModel::showsAuthenticationMethodPicker() const { return !oauth_->availableProviders().empty(); }

void AccountSetupModel::normalizeOAuthSelection() {
    const bool usesOAuth2 = authenticationMethod_ == AccountSetupAuthenticationMethod::oauth2;
    const auto selection = oauth_->normalizeOAuthSelection(usesOAuth2, oauthProvider_);
    if (selection.provider != oauthProvider_) setOAuthProvider(selection.provider);
    if (selection.usesOAuth2 != usesOAuth2) setAuthenticationMethod(AccountSetupAuthenticationMethod::password);
}

std::optional<std::string> AccountSetupModel::oauthConfigurationMessage() const {
    return oauth_->oauthConfigurationMessage(authenticationMethod_ == AccountSetupAuthenticationMethod::oauth2,
                                             oauthProvider_);
}

// ---- verification snapshot -----------------------------------------------

AccountSetupVerificationSnapshot AccountSetupModel::makeVerificationSnapshot() const {
    AccountSetupVerificationSnapshot snapshot;
    snapshot.displayName = displayName_;
    snapshot.emailAddress = emailAddress_;
    snapshot.username = username_;
    snapshot.password = password_;
    snapshot.imapHost = imapHost_;
    snapshot.imapPort = imapPort_;
    snapshot.smtpHost = smtpHost_;
    snapshot.smtpPort = smtpPort_;
    snapshot.smtpUsername = smtpUsername_;
    snapshot.smtpPassword = smtpPassword_;
    snapshot.smtpUsesIncomingCredentials = smtpUsesIncomingCredentials_;
    snapshot.imapUseImplicitTLS = imapUseImplicitTLS_;
    snapshot.smtpUseImplicitTLS = smtpUseImplicitTLS_;
    snapshot.authenticationMethod = authenticationMethod_;
    snapshot.oauthProvider = oauthProvider_;
    if (const auto& credentials = oauthCredentials()) {
        snapshot.oauthCredentialProvider = credentials->provider;
        snapshot.oauthAccessToken = credentials->accessToken;
        snapshot.oauthRefreshToken = credentials->refreshToken;
        snapshot.oauthExpirationDate = credentials->expirationDate;
        snapshot.oauthEmail = credentials->email;
    }
    return snapshot;
}

void AccountSetupModel::invalidateVerificationIfNeeded(const AccountSetupVerificationSnapshot& snapshot) {
    if (!verificationTracker_.verifiedSnapshot || *verificationTracker_.verifiedSnapshot == snapshot) return;
    verificationTracker_.verifiedSnapshot.reset();
    validationState_ = ValidationState::idle();
}

std::vector<std::pair<std::string, std::string>> AccountSetupModel::verificationSummary() const {
    const auto security = [](bool implicitTLS) {
        return implicitTLS ? Localization::text("account_setup.security.implicit_tls", "Implicit TLS")
                           : Localization::text("account_setup.security.starttls", "STARTTLS");
    };
    const auto method = authenticationMethod_ == AccountSetupAuthenticationMethod::oauth2
                            ? Localization::text("account_setup.authentication.oauth2", "OAuth2")
                            : Localization::text("account_setup.authentication.password", "Password");
    return {
        {Localization::text("Account", "Account"), displayName_},
        {Localization::text("Email", "Email"), emailAddress_},
        {Localization::text("Auth", "Auth"), method},
        {Localization::text("IMAP", "IMAP"), imapHost_ + ":" + imapPort_},
        {Localization::text("SMTP", "SMTP"), smtpHost_ + ":" + smtpPort_},
        {Localization::text("IMAP TLS", "IMAP TLS"), security(imapUseImplicitTLS_)},
        {Localization::text("SMTP TLS", "SMTP TLS"), security(smtpUseImplicitTLS_)},
    };
}

} // namespace varek::viewmodels
