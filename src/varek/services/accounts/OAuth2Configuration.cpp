#include "varek/services/accounts/OAuth2Service.h"

#include <algorithm>
#include <cctype>

namespace varek::services {

namespace {

std::string lowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// White space and line ends as the mode and identifiers are read: ASCII and
// the Unicode line and paragraph separators, next line and no-break space.
bool isSpaceAt(std::string_view text, std::size_t index, std::size_t& length) {
    const auto c = static_cast<unsigned char>(text[index]);
    length = 1;
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
        return true;
    }
    const auto rest = text.substr(index);
    for (const std::string_view wide : {"\xc2\x85", "\xc2\xa0", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe3\x80\x80"}) {
        if (rest.starts_with(wide)) {
            length = wide.size();
            return true;
        }
    }
    return false;
}

std::string_view trimmed(std::string_view text) {
    std::size_t length = 0;
    while (!text.empty() && isSpaceAt(text, 0, length)) {
        text.remove_prefix(length);
    }
    bool changed = true;
    while (!text.empty() && changed) {
        changed = false;
        for (std::size_t width = 1; width <= std::min<std::size_t>(3, text.size()); ++width) {
            const auto start = text.size() - width;
            if (isSpaceAt(text, start, length) && length == width) {
                text.remove_suffix(width);
                changed = true;
                break;
            }
        }
    }
    return text;
}

bool containsSpace(std::string_view text) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isSpaceAt(text, i, length)) {
            return true;
        }
    }
    return false;
}

bool modeIsEnabled(const ApplicationInfo& info) {
    const auto mode = info.textProperty(OAuth2Service::modeKey);
    return mode && lowercased(trimmed(*mode)) == "enabled";
}

} // namespace

bool OAuth2Service::isOAuthEnabled(const ApplicationInfo& info) { return modeIsEnabled(info); }

std::string OAuth2Service::configuredClientID(const std::optional<std::string>& value) {
    if (!value || value->empty() || containsSpace(*value) || value->find("$(") != std::string::npos) {
        return {};
    }
    const auto lower = lowercased(*value);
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
