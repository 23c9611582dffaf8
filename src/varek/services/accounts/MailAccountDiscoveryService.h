#pragma once
// Finds an address's incoming and outgoing mail servers: a built-in table of
// four providers, then the autoconfig documents the domain publishes over
// HTTPS, then the domain's SRV records (RFC 6186, RFC 8314). The account
// set-up is the only caller; it gets a complete answer or nothing, never an
// error.
//
// Network, DNS and chance sit only in the three functions given at
// construction, so an instance made with other functions runs the same
// steps without a network.

#include "varek/foundation/Async.h"
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/BoundedHTTPResponseLoader.h"
#include "varek/services/accounts/MailAccountDiscoveryTypes.h"
#include "varek/services/accounts/ThunderbirdAutoconfigParser.h"
#include "varek/services/accounts/VarekDNSService.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace varek::services {

class MailAccountDiscoveryService {
public:
    // Fetches one autoconfig document; throws on any failure.
    using FetchConfiguration = std::function<asio::awaitable<std::vector<std::uint8_t>>(std::string url)>;
    // Looks up the SRV records of one name; throws on any failure.
    using ResolveSRV = std::function<asio::awaitable<std::vector<MailDiscoverySRVRecord>>(std::string name)>;
    // A uniformly distributed integer in lower...upper, both ends included.
    using RandomSRVNumber = std::function<std::int64_t(std::int64_t lower, std::int64_t upper)>;

    // The service's calls run one step at a time on a strand of `executor`.
    MailAccountDiscoveryService(asio::any_io_executor executor, FetchConfiguration fetchConfiguration,
                                ResolveSRV resolveSRV, RandomSRVNumber randomSRVNumber);

    // The servers for the address as typed, or nothing. Never throws; a
    // cancelled caller gets nothing at the next check.
    asio::awaitable<std::optional<MailAccountDiscoveryResult>> discover(std::string emailAddress);

    // The steps, open for the tests of their rules.
    struct ServerPair {
        std::optional<DiscoveredMailServer> incoming;
        std::optional<DiscoveredMailServer> outgoing;
    };
    static std::optional<MailAccountDiscoveryResult> builtInConfiguration(std::string_view domain,
                                                                          std::string_view emailAddress);
    static std::vector<std::string> autoconfigURLs(std::string_view domain, std::string_view emailAddress);
    // Throws VarekError (configuration, invalidConfiguration) as
    // readAutoconfigCandidates does.
    static ServerPair parseAutoconfiguration(std::span<const std::uint8_t> data, std::string_view emailAddress);
    static std::optional<DiscoveredMailServer>
    preferredServer(const std::vector<ThunderbirdServerCandidate>& candidates, std::string_view emailAddress);
    static std::optional<DiscoveredMailServer> discoveredServer(const ThunderbirdServerCandidate& candidate,
                                                                std::string_view emailAddress);
    static std::optional<DiscoveredMailSecurity> discoveredSecurity(const std::optional<std::string>& socketType);
    // RFC 2782 selection of exactly one target among the usable records.
    static std::optional<MailDiscoverySRVRecord> selectSRVRecord(const std::vector<MailDiscoverySRVRecord>& records,
                                                                 const RandomSRVNumber& random);
    // Trimmed, lower-cased and without trailing dots; only an IP address
    // (IPv6 with or without brackets, given without them) or a host name of
    // letters, digits and inner hyphens (labels of 1 to 63, 253 in all) is
    // taken.
    static std::optional<std::string> normalizedHostname(std::string_view hostname);
    // `hostname` is `domain` or a name below it (both normalised).
    static bool isWithinDomain(std::string_view hostname, std::string_view domain);

private:
    // Where refused answers are named.
    static std::shared_ptr<spdlog::logger> discoveryLog();

    asio::awaitable<std::optional<MailAccountDiscoveryResult>> discoverHere(std::string emailAddress);
    asio::awaitable<ServerPair> discoverUsingSRV(std::string domain, std::string emailAddress);
    asio::awaitable<std::vector<MailDiscoverySRVRecord>> lookUpSRVRecords(std::string service, std::string domain);

    asio::strand<asio::any_io_executor> strand_;
    const FetchConfiguration fetchConfiguration_;
    const ResolveSRV resolveSRV_;
    const RandomSRVNumber randomSRVNumber_;
};

// The session of the default fetcher: at most 10 s without data, 15 s for a
// whole transfer; `caFile` none: the system's trust anchors.
foundation::HTTPSessionConfiguration autoconfigSessionConfiguration();

// The default fetcher: one GET asking for XML through the bounded loader,
// status 200 to 299, at most 512 KiB, redirects only within the HTTPS origin.
asio::awaitable<std::vector<std::uint8_t>>
fetchAutoconfigDocument(foundation::BlockingPool& pool, std::string url,
                        foundation::HTTPSessionConfiguration configuration = autoconfigSessionConfiguration());

// The default resolver: VarekDNSService on `pool` (its query blocks a
// thread) with a 5 s time-out; `nameServer` none: the system's.
asio::awaitable<std::vector<MailDiscoverySRVRecord>>
resolveSRVRecordsWithDNSService(foundation::BlockingPool& pool, std::string name,
                                std::optional<DNSNameServer> nameServer = std::nullopt,
                                std::chrono::duration<double> timeout = std::chrono::seconds(5));

// The default random source: the system's generator, uniform over the closed
// range (the whole range of the type included).
std::int64_t systemRandomSRVNumber(std::int64_t lower, std::int64_t upper);

} // namespace varek::services
