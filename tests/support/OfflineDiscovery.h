#pragma once
// A discovery service that finds nothing, for wizard tests that never press
// "Discover Settings": every document and DNS answer fails at once.

#include "varek/services/accounts/MailAccountDiscoveryService.h"

#include <stdexcept>

namespace varek::testkit {

inline asio::awaitable<std::vector<std::uint8_t>> noAutoconfigDocument(std::string) {
    throw std::runtime_error("offline");
    co_return std::vector<std::uint8_t>{};
}

inline asio::awaitable<std::vector<services::MailDiscoverySRVRecord>> noSRVRecords(std::string) {
    throw std::runtime_error("offline");
    co_return std::vector<services::MailDiscoverySRVRecord>{};
}

inline services::MailAccountDiscoveryService offlineDiscoveryService(asio::any_io_executor executor) {
    return services::MailAccountDiscoveryService(std::move(executor), noAutoconfigDocument, noSRVRecords,
                                                 [](std::int64_t lower, std::int64_t) { return lower; });
}

} // namespace varek::testkit
