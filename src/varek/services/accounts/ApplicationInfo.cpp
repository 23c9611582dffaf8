#include "varek/services/accounts/ApplicationInfo.h"

#include <cstdlib>

namespace varek::services {

namespace {

nlohmann::json buildProperties() {
#ifdef VAREK_APPLICATION_INFO
    auto parsed = nlohmann::json::parse(VAREK_APPLICATION_INFO, nullptr, false);
    if (parsed.is_object()) {
        return parsed;
    }
#endif
    return nlohmann::json::object();
}

} // namespace

const ApplicationInfo& ApplicationInfo::current() {
    static const ApplicationInfo info{buildProperties(), [](const std::string& name) -> std::optional<std::string> {
                                          const char* value = std::getenv(name.c_str());
                                          if (value == nullptr) {
                                              return std::nullopt;
                                          }
                                          return std::string(value);
                                      }};
    return info;
}

std::optional<nlohmann::json> ApplicationInfo::property(std::string_view key) const {
    if (!properties.is_object()) {
        return std::nullopt;
    }
    const auto found = properties.find(std::string(key));
    if (found == properties.end()) {
        return std::nullopt;
    }
    return *found;
}

std::optional<std::string> ApplicationInfo::textProperty(std::string_view key) const {
    auto value = property(key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<std::string> ApplicationInfo::environmentValue(const std::string& name) const {
    return environment ? environment(name) : std::nullopt;
}

} // namespace varek::services
