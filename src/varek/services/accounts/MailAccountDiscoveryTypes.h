#pragma once
// What account discovery hands to the account set-up: the incoming (IMAP) and
// outgoing (submission) server of an address and the kind of source that
// named them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varek::services {

// One SRV answer as received; `host` is the target without a trailing dot.
struct MailDiscoverySRVRecord {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    std::string host;

    bool operator==(const MailDiscoverySRVRecord&) const = default;
};

enum class DiscoveredMailSecurity {
    implicitTLS, // TLS from the first byte
    startTLS,    // plain connection upgraded by STARTTLS
};

std::string_view rawValue(DiscoveredMailSecurity security) noexcept;
std::optional<DiscoveredMailSecurity> discoveredMailSecurityFromRawValue(std::string_view raw) noexcept;

struct DiscoveredMailServer {
    std::string hostname;  // normalised (normalizedHostname)
    std::int64_t port = 0; // 1 to 65535
    DiscoveredMailSecurity security = DiscoveredMailSecurity::implicitTLS;
    std::optional<std::string> username;

    bool operator==(const DiscoveredMailServer&) const = default;
};

struct MailAccountDiscoveryResult {
    enum class Source { builtIn, httpsAutoconfig, dnsSRV };

    DiscoveredMailServer incoming;
    DiscoveredMailServer outgoing;
    Source source = Source::builtIn;

    // A host that the network named (an autoconfig document or an SRV answer)
    // and that is neither the address's domain nor below it. Such an answer
    // may be spoofed, so the set-up asks the user before any password goes
    // to that host. Built-in answers are never marked.
    bool incomingHostOutsideAddressDomain = false;
    bool outgoingHostOutsideAddressDomain = false;
    // A host that an SRV answer named, inside the domain or not: plain DNS
    // answers prove nothing about who sent them, so the set-up asks first
    // here too. An answer of mixed sources marks only its SRV side.
    bool incomingFromDNSSRV = false;
    bool outgoingFromDNSSRV = false;

    bool incomingNeedsConfirmation() const noexcept { return incomingHostOutsideAddressDomain || incomingFromDNSSRV; }
    bool outgoingNeedsConfirmation() const noexcept { return outgoingHostOutsideAddressDomain || outgoingFromDNSSRV; }
    bool needsHostConfirmation() const noexcept { return incomingNeedsConfirmation() || outgoingNeedsConfirmation(); }

    bool operator==(const MailAccountDiscoveryResult&) const = default;
};

std::string_view rawValue(MailAccountDiscoveryResult::Source source) noexcept;
// An unknown text gives nothing.
std::optional<MailAccountDiscoveryResult::Source> discoverySourceFromRawValue(std::string_view raw) noexcept;

} // namespace varek::services
