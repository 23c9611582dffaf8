#pragma once
// SRV look-ups through the C library's resolver. Account discovery and the
// key discovery both ask it; nothing else in the application speaks DNS
// directly.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varek::services {

struct VarekSRVRecord {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    std::string host; // the target's labels joined by ".", no trailing dot

    bool operator==(const VarekSRVRecord&) const = default;
};

// The name server to ask instead of the ones in the system's resolv.conf.
// Kept per call rather than in the resolver's global state, so that a test
// can point one look-up at a local server while the rest of the process
// goes on using the system's.
struct DNSNameServer {
    std::string address; // IPv4, dotted
    std::uint16_t port = 53;
};

class DNSServiceError : public std::runtime_error {
public:
    static constexpr std::string_view domain = "com.tl7-kobalt.varek.directory";
    enum Code : int { invalidName = 1, lookupFailed = 3, timedOut = 4, malformedRecord = 5 };

    DNSServiceError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

class VarekDNSService {
public:
    // The SRV answers for `name` in the order received, leaving out answers
    // with an empty target ("." : service not offered) or port 0. A name
    // without SRV records (NXDOMAIN, no data) gives an empty list.
    //
    // Blocks the calling thread for at most about `timeout` (at least 0.1 s
    // is used; the resolver counts whole seconds, so the wait is rounded up).
    // Throws DNSServiceError: invalidName for an empty name or one of 254
    // characters or more, timedOut, malformedRecord when answers arrived but
    // none was usable, lookupFailed for every other failure.
    static std::vector<VarekSRVRecord> querySRVRecords(std::string_view name, std::chrono::duration<double> timeout,
                                                       const std::optional<DNSNameServer>& nameServer = std::nullopt);
};

} // namespace varek::services
