#pragma once
// Texts and switches of the add-account dialog that its view model does not
// offer (yet): the OAuth2 field's title, hints, status and enabling, whether
// discovery may start, and the notice for discovered servers that await the
// user's confirmation. Derived only from the model's public state, without
// widgets; once the model offers them, the dialog reads them there instead.
//
// The OAuth2 texts describe the OAuth2 sign-in method; they are meant for
// the fields shown while that method is chosen.

#include "varek/viewmodels/AccountSetupModel.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varek::ui {

// The providers listed by the OAuth2 provider picker, in their order.
std::vector<services::OAuth2Provider>
availableOAuthProviders(const std::function<bool(services::OAuth2Provider)>& isAvailable);

std::string oauthProviderHint(const viewmodels::AccountSetupModel& model);
std::string oauthFieldHint(const viewmodels::AccountSetupModel& model);
// "Connect Google", "Reconnect Google", "Google Unavailable" or "OAuth2
// Unavailable".
std::string oauthActionTitle(const viewmodels::AccountSetupModel& model);
bool canAuthorizeOAuth(const viewmodels::AccountSetupModel& model);
// "Google connected as …" while credentials exist.
std::optional<std::string> oauthConnectedText(const viewmodels::AccountSetupModel& model);

// The OAuth2 field's callout: the configuration problem as a warning, else
// the failure of a sign-in as an error while no credentials exist.
struct OAuthCallout {
    std::string text;
    bool isWarning = false;
};
std::optional<OAuthCallout> oauthCallout(const viewmodels::AccountSetupModel& model);

// Discovery needs an address that parses and no run in flight.
bool canDiscoverSettings(const viewmodels::AccountSetupModel& model);

// What the servers step says while discovered hosts await confirmation;
// none while none does.
std::optional<std::string> awaitingHostsNotice(const viewmodels::AccountSetupModel& model);
std::string confirmAwaitingHostsTitle();

} // namespace varek::ui
