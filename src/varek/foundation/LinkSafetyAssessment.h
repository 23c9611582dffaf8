#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace varek::foundation {

// What the reader warns about before it opens a clicked web link.
enum class LinkSafetyFinding {
    insecureTransport,
    embeddedCredentials,
    rawIPAddress,
    internationalizedDomain,
    visibleDestinationMismatch,
    invalidDestination,
};

inline constexpr std::array allLinkSafetyFindings{
    LinkSafetyFinding::insecureTransport,
    LinkSafetyFinding::embeddedCredentials,
    LinkSafetyFinding::rawIPAddress,
    LinkSafetyFinding::internationalizedDomain,
    LinkSafetyFinding::visibleDestinationMismatch,
    LinkSafetyFinding::invalidDestination,
};

std::string_view rawValue(LinkSafetyFinding finding);
// Nothing for a text that is not one of the six raw values.
std::optional<LinkSafetyFinding> linkSafetyFinding(std::string_view rawValue);

// The assessment of one link against the text the message showed for it. It
// only reports; it never blocks or changes the link.
struct LinkSafetyAssessment {
    std::string url;
    std::string displayHost; // the normalised host, or the URL text when it has none
    std::set<LinkSafetyFinding> findings;

    bool operator==(const LinkSafetyAssessment&) const = default;

    static LinkSafetyAssessment assess(std::string_view url, const std::optional<std::string>& shownText);
};

// Trimmed, lowercased, without trailing dots and one leading "www.".
std::string normalizeLinkHost(const std::optional<std::string>& host);

} // namespace varek::foundation
