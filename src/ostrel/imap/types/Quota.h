#pragma once

// The quota of one quota root (RFC 9208). Units are the server's: STORAGE
// counts units of 1024 octets.

#include "ostrel/imap/codec/Response.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::imap {

struct QuotaResource {
    std::string resourceName;
    std::int64_t usage = 0;
    std::int64_t limit = 0;
    bool operator==(const QuotaResource&) const = default;
};

struct Quota {
    // Empty when the server's root is not valid UTF-8.
    std::string quotaRoot;
    std::vector<QuotaResource> resources;

    static Quota fromQuotaData(const QuotaData& data);
    bool operator==(const Quota&) const = default;
};

// Stored forms {"resourceName", "usage", "limit"} and {"quotaRoot",
// "resources"}; every key is required.
void to_json(nlohmann::json& json, const QuotaResource& resource);
void from_json(const nlohmann::json& json, QuotaResource& resource);
void to_json(nlohmann::json& json, const Quota& quota);
void from_json(const nlohmann::json& json, Quota& quota);

} // namespace ostrel::imap
