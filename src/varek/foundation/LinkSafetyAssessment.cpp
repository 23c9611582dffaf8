#include "varek/foundation/LinkSafetyAssessment.h"

#include "varek/foundation/URLComponents.h"
#include "varek/foundation/UnicodeText.h"

#include <arpa/inet.h>

namespace varek::foundation {

namespace {

constexpr std::array<std::string_view, 6> rawValues{
    "insecureTransport",       "embeddedCredentials",        "rawIPAddress",
    "internationalizedDomain", "visibleDestinationMismatch", "invalidDestination"};

bool isIPAddress(const std::string& host) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::optional<std::string> hostOfURLText(std::string_view text) {
    const auto components = URLComponents::parse(text);
    if (!components || !components->host || components->host->empty()) {
        return std::nullopt;
    }
    return components->decodedHost();
}

std::optional<std::string> visibleTextHost(const std::optional<std::string>& shownText) {
    if (!shownText) {
        return std::nullopt;
    }
    const std::string trimmed = trimmingWhitespaceAndNewlines(*shownText);
    // Text with a space is prose, not an address.
    if (trimmed.empty() || containsWhitespaceOrNewline(trimmed)) {
        return std::nullopt;
    }
    if (const auto host = hostOfURLText(trimmed)) {
        return normalizeLinkHost(host);
    }
    if (const auto host = hostOfURLText("https://" + trimmed); host && host->find('.') != std::string::npos) {
        return normalizeLinkHost(host);
    }
    return std::nullopt;
}

bool hostsMatch(const std::string& shown, const std::string& actual) {
    if (shown.empty() || actual.empty()) {
        return false;
    }
    return shown == actual || shown.ends_with("." + actual) || actual.ends_with("." + shown);
}

} // namespace

std::string_view rawValue(LinkSafetyFinding finding) { return rawValues[static_cast<std::size_t>(finding)]; }

std::optional<LinkSafetyFinding> linkSafetyFinding(std::string_view raw) {
    for (const auto finding : allLinkSafetyFindings) {
        if (rawValue(finding) == raw) {
            return finding;
        }
    }
    return std::nullopt;
}

std::string normalizeLinkHost(const std::optional<std::string>& host) {
    if (!host) {
        return {};
    }
    std::string normalized = lowercased(trimmingWhitespaceAndNewlines(*host));
    while (!normalized.empty() && normalized.back() == '.') {
        normalized.pop_back();
    }
    if (normalized.starts_with("www.")) {
        normalized.erase(0, 4);
    }
    return normalized;
}

LinkSafetyAssessment LinkSafetyAssessment::assess(std::string_view url, const std::optional<std::string>& shownText) {
    LinkSafetyAssessment assessment;
    assessment.url = std::string(url);
    const auto components = URLComponents::parse(url);
    std::string scheme;
    if (components && components->scheme) {
        scheme = asciiLowercased(*components->scheme);
    } else if (const auto colon = url.find(':'); colon != std::string_view::npos) {
        // A link text that does not parse still names its scheme.
        scheme = asciiLowercased(url.substr(0, colon));
    }
    const std::string host = normalizeLinkHost(components ? components->decodedHost() : std::nullopt);
    auto& findings = assessment.findings;
    if (scheme == "http") {
        findings.insert(LinkSafetyFinding::insecureTransport);
    }
    if (components && (components->user || components->password)) {
        findings.insert(LinkSafetyFinding::embeddedCredentials);
    }
    if (!host.empty()) {
        if (isIPAddress(host)) {
            findings.insert(LinkSafetyFinding::rawIPAddress);
        }
        if (host.find("xn--") != std::string::npos || containsNonASCIIScalar(host)) {
            findings.insert(LinkSafetyFinding::internationalizedDomain);
        }
    } else if (scheme == "http" || scheme == "https") {
        findings.insert(LinkSafetyFinding::invalidDestination);
    }
    if (const auto shownHost = visibleTextHost(shownText); shownHost && !hostsMatch(*shownHost, host)) {
        findings.insert(LinkSafetyFinding::visibleDestinationMismatch);
    }
    assessment.displayHost = host.empty() ? assessment.url : host;
    return assessment;
}

} // namespace varek::foundation
