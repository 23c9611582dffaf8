#include "varek/ui/AccountSetupModelAdditions.h"

#include "varek/foundation/EmailAddress.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"

namespace varek::ui {

using foundation::Localization;
using services::OAuth2Provider;
using viewmodels::AccountSetupAuthenticationMethod;
using viewmodels::AccountSetupModel;

namespace {

// With the OAuth2 method chosen the model reports a configuration problem
// exactly when the chosen provider can't sign in.
bool selectedProviderAvailable(const AccountSetupModel& model) {
    return model.showsAuthenticationMethodPicker() && !model.oauthConfigurationMessage();
}

std::string providerName(const AccountSetupModel& model) {
    return std::string(services::rawValue(model.oauthProvider()));
}

} // namespace

std::vector<OAuth2Provider> availableOAuthProviders(const std::function<bool(OAuth2Provider)>& isAvailable) {
    std::vector<OAuth2Provider> providers;
    for (const auto provider : services::allOAuth2Providers) {
        if (isAvailable(provider)) providers.push_back(provider);
    }
    return providers;
}

std::string oauthProviderHint(const AccountSetupModel& model) {
    if (model.showsAuthenticationMethodPicker()) {
        return Localization::text("oauth.hint.select_provider",
                                  "Select the provider Varek should authorize in your browser");
    }
    return Localization::text("oauth.hint.browser_not_configured",
                              "OAuth2 browser sign-in is not configured in this build");
}

std::string oauthFieldHint(const AccountSetupModel& model) {
    if (model.oauthConfigurationMessage()) {
        return Localization::text("oauth.hint.client_id_required",
                                  "Browser sign-in is unavailable until the provider client ID is configured");
    }
    return Localization::text("oauth.hint.automatic_refresh",
                              "Authorize once and Varek will refresh tokens automatically");
}

std::string oauthActionTitle(const AccountSetupModel& model) {
    if (!model.showsAuthenticationMethodPicker()) {
        return Localization::text("oauth.action.unavailable", "OAuth2 Unavailable");
    }
    if (!selectedProviderAvailable(model)) {
        return Localization::format("oauth.action.provider_unavailable", "%@ Unavailable", {providerName(model)});
    }
    if (model.oauthCredentials()) {
        return Localization::format("oauth.action.reconnect_provider", "Reconnect %@", {providerName(model)});
    }
    return Localization::format("oauth.action.connect_provider", "Connect %@", {providerName(model)});
}

bool canAuthorizeOAuth(const AccountSetupModel& model) {
    return selectedProviderAvailable(model) && !model.isAuthorizingOAuth() &&
           !foundation::trimmingWhitespaceAndNewlines(model.username()).empty();
}

std::optional<std::string> oauthConnectedText(const AccountSetupModel& model) {
    const auto& credentials = model.oauthCredentials();
    if (!credentials) return std::nullopt;
    return Localization::format("account_setup.oauth.connected", "%1$@ connected as %2$@",
                                {credentials->provider, credentials->email});
}

std::optional<OAuthCallout> oauthCallout(const AccountSetupModel& model) {
    if (auto message = model.oauthConfigurationMessage()) return OAuthCallout{std::move(*message), true};
    if (!model.oauthCredentials() && model.oauthStatusMessage()) {
        return OAuthCallout{*model.oauthStatusMessage(), false};
    }
    return std::nullopt;
}

bool canDiscoverSettings(const AccountSetupModel& model) {
    return !model.isDiscoveringSettings() && foundation::parseEmailAddress(model.emailAddress()).has_value();
}

std::optional<std::string> awaitingHostsNotice(const AccountSetupModel& model) {
    const auto& hosts = model.hostsAwaitingConfirmation();
    if (hosts.isEmpty()) return std::nullopt;
    return Localization::format("account_setup.discovery.confirm_hosts",
                                "Discovery named servers outside your address's domain: %@. Varek sends no password "
                                "to them until you confirm that they belong to your provider.",
                                {hosts.join(", ").toStdString()});
}

std::string confirmAwaitingHostsTitle() {
    return Localization::text("account_setup.discovery.confirm_hosts.action", "Use These Servers");
}

} // namespace varek::ui
