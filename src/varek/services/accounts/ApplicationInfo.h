#pragma once
// The application's information list: the settings the build hands the
// program (OAuth2 mode, client identifiers, URL schemes), together with the
// process environment that may fill a missing identifier. Tests build their
// own; the program uses current().

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varek::services {

struct ApplicationInfo {
    // A JSON object; a key that is absent reads as none.
    nlohmann::json properties = nlohmann::json::object();
    // The value of a process environment variable, or none when unset.
    std::function<std::optional<std::string>(const std::string&)> environment;

    // The build's list (the compile-time definition VAREK_APPLICATION_INFO,
    // a JSON object, when the build gives one) and the real environment.
    static const ApplicationInfo& current();

    std::optional<nlohmann::json> property(std::string_view key) const;
    // The property only when it is text.
    std::optional<std::string> textProperty(std::string_view key) const;
    std::optional<std::string> environmentValue(const std::string& name) const;
};

} // namespace varek::services
