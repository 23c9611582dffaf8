#include "varek/services/accounts/VarekDNSService.h"

#include <algorithm>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

namespace varek::services {

namespace {

std::string formatted(const char* pattern, int value) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A private resolver state, closed on every path out.
struct ResolverState {
    struct __res_state state {};
    bool open = false;
    ~ResolverState() {
        if (open) {
            res_nclose(&state);
        }
    }
};

} // namespace

std::vector<VarekSRVRecord> VarekDNSService::querySRVRecords(std::string_view name,
                                                             std::chrono::duration<double> timeout,
                                                             const std::optional<DNSNameServer>& nameServer) {
    if (name.empty() || name.size() >= 254 || name.find('\0') != std::string_view::npos) {
        throw DNSServiceError(DNSServiceError::invalidName, "The DNS SRV name is invalid.");
    }
    const double seconds = std::max(timeout.count(), 0.1);

    ResolverState resolver;
    if (const int status = res_ninit(&resolver.state); status != 0) {
        throw DNSServiceError(DNSServiceError::lookupFailed, formatted("Could not start DNS lookup (%d).", status));
    }
    resolver.open = true;
    if (nameServer) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(nameServer->port);
        if (inet_pton(AF_INET, nameServer->address.c_str(), &address.sin_addr) != 1) {
            throw DNSServiceError(DNSServiceError::lookupFailed, formatted("Could not start DNS lookup (%d).", -1));
        }
        resolver.state.nsaddr_list[0] = address;
        resolver.state.nscount = 1;
    }
    // One try against each server, each given the whole time-out: the caller
    // bounds the look-up, not the resolver's retry schedule.
    resolver.state.retrans = static_cast<int>(std::ceil(seconds));
    resolver.state.retry = 1;

    std::vector<unsigned char> answer(NS_MAXMSG);
    const auto started = std::chrono::steady_clock::now();
    const int length = res_nquery(&resolver.state, std::string(name).c_str(), ns_c_in, ns_t_srv, answer.data(),
                                  static_cast<int>(answer.size()));
    if (length < 0) {
        switch (resolver.state.res_h_errno) {
        case HOST_NOT_FOUND:
        case NO_DATA: return {};
        case TRY_AGAIN:
            if (std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(seconds)) {
                throw DNSServiceError(DNSServiceError::timedOut, "The DNS SRV lookup timed out.");
            }
            [[fallthrough]];
        default:
            throw DNSServiceError(DNSServiceError::lookupFailed,
                                  formatted("DNS lookup failed (%d).", resolver.state.res_h_errno));
        }
    }

    ns_msg message;
    if (ns_initparse(answer.data(), std::min(length, static_cast<int>(answer.size())), &message) != 0) {
        throw DNSServiceError(DNSServiceError::malformedRecord, "The DNS server returned a malformed SRV record.");
    }
    const int count = ns_msg_count(message, ns_s_an);
    std::vector<VarekSRVRecord> records;
    for (int index = 0; index < count; ++index) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, index, &record) != 0) {
            break;
        }
        // A CNAME on the way or any other type is no SRV answer.
        if (ns_rr_type(record) != ns_t_srv || ns_rr_class(record) != ns_c_in || ns_rr_rdlen(record) < 7) {
            continue;
        }
        const unsigned char* data = ns_rr_rdata(record);
        char target[NS_MAXDNAME];
        if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, target, sizeof target) < 0) {
            continue;
        }
        VarekSRVRecord srv;
        srv.priority = ns_get16(data);
        srv.weight = ns_get16(data + 2);
        srv.port = ns_get16(data + 4);
        srv.host = target;
        while (!srv.host.empty() && srv.host.back() == '.') {
            srv.host.pop_back();
        }
        if (srv.host.empty() || srv.port == 0) {
            continue;
        }
        records.push_back(std::move(srv));
    }
    if (records.empty() && count > 0) {
        throw DNSServiceError(DNSServiceError::malformedRecord, "The DNS server returned a malformed SRV record.");
    }
    return records;
}

} // namespace varek::services
