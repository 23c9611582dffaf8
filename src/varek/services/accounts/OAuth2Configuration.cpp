#include "varek/foundation/UnicodeText.h"
#include "varek/services/accounts/OAuth2Service.h"

namespace varek::services {

namespace {

bool modeIsEnabled(const ApplicationInfo& info) {
    const auto mode = info.textProperty(OAuth2Service::modeKey);
    return mode && foundation::asciiLowercased(foundation::trimmingWhitespaceAndNewlines(*mode)) == "enabled";
}

} // namespace

bool OAuth2Service::isOAuthEnabled(const ApplicationInfo& info) { return modeIsEnabled(info); }

std::string OAuth2Service::configuredClientID(const std::optional<std::string>& value) {
    if (!value || value->empty() || foundation::containsWhitespaceOrNewline(*value) ||
        value->find("$(") != std::string::npos) {
        return {};
    }
    const auto lower = foundation::asciiLowercased(*value);
    if (lower.starts_with("your_") || lower.find("change_me") != std::string::npos ||
        lower.find("placeholder") != std::string::npos || lower.starts_with("ci_validation_only")) {
        return {};
    }
    return *value;
}

std::string OAuth2Service::resolvedClientID(std::string_view key, const ApplicationInfo& info) {
    const auto listed = info.textProperty(key);
    const auto environment = info.environmentValue(std::string(key));
    if (!modeIsEnabled(info)) {
        return {};
    }
    auto fromList = configuredClientID(listed);
    if (!fromList.empty()) {
        return fromList;
    }
    return configuredClientID(environment);
}

} // namespace varek::services
