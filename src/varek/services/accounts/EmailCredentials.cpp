#include "varek/services/accounts/EmailCredentials.h"

#include <nlohmann/json.hpp>

namespace varek::services {

SecretBytes EmailCredentials::encode() const {
    const auto text = nlohmann::json{{"username", username}, {"password", password}}.dump();
    return SecretBytes(text.begin(), text.end());
}

std::optional<EmailCredentials> EmailCredentials::decode(const SecretBytes& data) {
    const auto object = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        return std::nullopt;
    }
    const auto username = object.find("username");
    const auto password = object.find("password");
    if (username == object.end() || password == object.end() || !username->is_string() || !password->is_string()) {
        return std::nullopt;
    }
    return EmailCredentials{username->get<std::string>(), password->get<std::string>()};
}

} // namespace varek::services
