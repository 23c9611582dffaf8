#pragma once
// What the add-account dialog starts but does not run itself: the OAuth2
// browser sign-in and the settings discovery act on the model from outside,
// and the OAuth2 provider list needs to know which providers this build can
// sign in with. A hook left empty leaves its button disabled.

#include "varek/viewmodels/AccountSetupModel.h"

#include <functional>

namespace varek::ui {

struct AccountSetupHooks {
    // Runs the browser sign-in for the model's provider, address and user
    // name; the model's OAuth2 fields carry its progress and result.
    std::function<void(viewmodels::AccountSetupModel&)> connectOAuth;
    // Asks for the published settings of the model's address; the model's
    // discovery fields carry its progress and result.
    std::function<void(viewmodels::AccountSetupModel&)> discoverSettings;
    // Default: the build's configuration (services::isAvailable). Give the
    // same function as the model's.
    std::function<bool(services::OAuth2Provider)> isOAuthProviderAvailable;
};

} // namespace varek::ui
