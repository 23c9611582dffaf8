#pragma once

#include "varek/services/accounts/SynchronizableSecretStore.h"

#include <optional>
#include <string>

namespace varek::services {

// A user name and password, stored as the JSON object {"password", "username"}.
struct EmailCredentials {
    std::string username;
    std::string password;

    // Throws nlohmann::json::exception for text that is not UTF-8.
    SecretBytes encode() const;
    // None unless the bytes are a JSON object with both members as strings.
    static std::optional<EmailCredentials> decode(const SecretBytes& data);

    bool operator==(const EmailCredentials&) const = default;
};

} // namespace varek::services
