// The rules that turn what a source said into servers: reading a document's
// server elements, checking host names, and choosing among SRV answers.

#include "varek/foundation/EmailAddress.h"
#include "varek/foundation/Log.h"
#include "varek/foundation/URLComponents.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/TextOrdering.h"
#include "varek/services/accounts/HostNameRules.h"
#include "varek/services/accounts/MailAccountDiscoveryService.h"

#include <algorithm>
#include <numeric>

namespace varek::services {

std::shared_ptr<spdlog::logger> MailAccountDiscoveryService::discoveryLog() {
    static const auto logger = foundation::Log::category("discovery");
    return logger;
}

namespace {

// Every occurrence of `placeholder`, in any letter case, replaced.
std::string replacingPlaceholder(std::string_view text, std::string_view placeholder, std::string_view value) {
    std::string result;
    std::size_t position = 0;
    while (position < text.size()) {
        if (text.size() - position >= placeholder.size() &&
            ostrel::text::equalsIgnoringASCIICase(text.substr(position, placeholder.size()), placeholder)) {
            result += value;
            position += placeholder.size();
        } else {
            result += text[position++];
        }
    }
    return result;
}

} // namespace

MailAccountDiscoveryService::ServerPair
MailAccountDiscoveryService::parseAutoconfiguration(std::span<const std::uint8_t> data, std::string_view emailAddress) {
    const auto candidates = readAutoconfigCandidates(data);
    std::vector<ThunderbirdServerCandidate> imap;
    std::vector<ThunderbirdServerCandidate> smtp;
    for (const auto& candidate : candidates) {
        if (candidate.type == "imap") {
            imap.push_back(candidate);
        } else if (candidate.type == "smtp") {
            smtp.push_back(candidate);
        }
    }
    return {preferredServer(imap, emailAddress), preferredServer(smtp, emailAddress)};
}

std::optional<DiscoveredMailServer>
MailAccountDiscoveryService::preferredServer(const std::vector<ThunderbirdServerCandidate>& candidates,
                                             std::string_view emailAddress) {
    std::vector<DiscoveredMailServer> servers;
    for (const auto& candidate : candidates) {
        if (auto server = discoveredServer(candidate, emailAddress)) {
            servers.push_back(std::move(*server));
        }
    }
    std::stable_sort(servers.begin(), servers.end(), [](const auto& a, const auto& b) {
        return a.security == DiscoveredMailSecurity::implicitTLS && b.security != DiscoveredMailSecurity::implicitTLS;
    });
    if (servers.empty()) {
        return std::nullopt;
    }
    return servers.front();
}

std::optional<DiscoveredMailServer>
MailAccountDiscoveryService::discoveredServer(const ThunderbirdServerCandidate& candidate,
                                              std::string_view emailAddress) {
    auto hostname = candidate.hostname ? normalizedHostname(*candidate.hostname) : std::nullopt;
    if (candidate.hostname && !hostname) {
        discoveryLog()->warn("Autoconfig {} server refused: {} is not a host name",
                             candidate.type == "imap" ? "incoming" : "outgoing",
                             foundation::Log::personal(*candidate.hostname));
    }
    if (!hostname || !candidate.port || *candidate.port < 1 || *candidate.port > 65535) {
        return std::nullopt;
    }
    const auto security = discoveredSecurity(candidate.socketType);
    if (!security) {
        return std::nullopt;
    }
    const auto parsed = foundation::parseEmailAddress(emailAddress);
    const std::string localPart = parsed ? parsed->localPart : std::string(emailAddress);
    std::string username = candidate.username.value_or("%EMAILADDRESS%");
    username = replacingPlaceholder(username, "%EMAILADDRESS%", emailAddress);
    username = replacingPlaceholder(username, "%EMAILLOCALPART%", localPart);
    if (foundation::trimmingWhitespaceAndNewlines(username).empty()) {
        return std::nullopt;
    }
    return DiscoveredMailServer{std::move(*hostname), *candidate.port, *security, std::move(username)};
}

std::optional<DiscoveredMailSecurity>
MailAccountDiscoveryService::discoveredSecurity(const std::optional<std::string>& socketType) {
    if (!socketType) {
        return std::nullopt;
    }
    const std::string value = ostrel::text::toUpperASCII(foundation::trimmingWhitespaceAndNewlines(*socketType));
    if (value == "SSL" || value == "SSL/TLS" || value == "TLS") {
        return DiscoveredMailSecurity::implicitTLS;
    }
    if (value == "STARTTLS") {
        return DiscoveredMailSecurity::startTLS;
    }
    return std::nullopt;
}

std::optional<std::string> MailAccountDiscoveryService::normalizedHostname(std::string_view hostname) {
    std::string name = foundation::lowercased(foundation::trimmingWhitespaceAndNewlines(hostname));
    while (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    if (name.empty() || name.size() > 253) {
        return std::nullopt;
    }
    // A DNS answer or a document can carry any bytes in a name; only a
    // name that a resolver and a TLS certificate check read the same way
    // is taken, since the user is shown this name and the password goes to
    // it.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
        return isIPv6Literal(name) ? std::optional(name) : std::nullopt;
    }
    if (isDottedIPv4(name) || isIPv6Literal(name) || (isHostName(name) && !endsInNumericLabel(name))) {
        return name;
    }
    return std::nullopt;
}

bool MailAccountDiscoveryService::isWithinDomain(std::string_view hostname, std::string_view domain) {
    if (domain.empty()) {
        return false;
    }
    return hostname == domain || (hostname.size() > domain.size() && hostname.ends_with(domain) &&
                                  hostname[hostname.size() - domain.size() - 1] == '.');
}

std::optional<MailDiscoverySRVRecord>
MailAccountDiscoveryService::selectSRVRecord(const std::vector<MailDiscoverySRVRecord>& records,
                                             const RandomSRVNumber& random) {
    std::vector<MailDiscoverySRVRecord> usable;
    for (const auto& record : records) {
        if (record.port != 0 && normalizedHostname(record.host)) {
            usable.push_back(record);
        }
    }
    if (usable.empty()) {
        return std::nullopt;
    }
    const auto lowest = std::min_element(usable.begin(), usable.end(), [](const auto& a, const auto& b) {
                            return a.priority < b.priority;
                        })->priority;
    std::erase_if(usable, [lowest](const auto& record) { return record.priority != lowest; });
    std::stable_sort(usable.begin(), usable.end(), [](const auto& a, const auto& b) {
        if ((a.weight == 0) != (b.weight == 0)) {
            return a.weight == 0;
        }
        return model::localizedCaseInsensitiveCompare(a.host, b.host) < 0;
    });
    if (usable.size() == 1) {
        return usable.front();
    }
    const std::int64_t sum =
        std::accumulate(usable.begin(), usable.end(), std::int64_t{0},
                        [](std::int64_t total, const auto& record) { return total + record.weight; });
    if (sum > 0) {
        const std::int64_t target = std::min(sum, random(0, sum));
        std::int64_t running = 0;
        for (const auto& record : usable) {
            running += record.weight;
            if (running >= target) {
                return record;
            }
        }
        return usable.back();
    }
    const auto count = static_cast<std::int64_t>(usable.size());
    const std::int64_t index = std::clamp<std::int64_t>(random(0, count - 1), 0, count - 1);
    return usable[static_cast<std::size_t>(index)];
}

} // namespace varek::services
