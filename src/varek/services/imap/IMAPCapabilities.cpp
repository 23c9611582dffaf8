#include "varek/services/imap/IMAPCapabilities.h"
#include "varek/services/imap/IMAPValues.h"
#include <algorithm>

namespace varek::services {

IMAPCapabilities IMAPCapabilities::fromAdvertised(const std::vector<std::string>& advertised) {
    IMAPCapabilities capabilities;
    for (const auto& capability : advertised) {
        std::string name = capability.substr(0, capability.find('='));
        for (auto& c : name) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        capabilities.raw.push_back(std::move(name));
    }
    const auto has = [&](const char* name) {
        return std::find(capabilities.raw.begin(), capabilities.raw.end(), name) != capabilities.raw.end();
    };
    capabilities.supportsIdle = has("IDLE");
    capabilities.supportsMove = has("MOVE");
    capabilities.supportsUIDPlus = has("UIDPLUS");
    capabilities.supportsCompress = has("COMPRESS");
    capabilities.supportsLiteralPlus = has("LITERAL+");
    capabilities.supportsUtf8 = has("UTF8");
    capabilities.appendLimitBytes = appendLimitFromCapabilities(advertised);
    return capabilities;
}

} // namespace varek::services
