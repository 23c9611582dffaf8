#include "ostrel/imap/types/Quota.h"

#include "ostrel/text/Unicode.h"

#include <limits>

namespace ostrel::imap {

namespace {

// The codec reads 63-bit numbers (RFC 9208 number64); anything beyond is
// capped rather than wrapped to a negative amount.
std::int64_t signedAmount(std::uint64_t value) {
    constexpr auto maximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(value, maximum));
}

} // namespace

Quota Quota::fromQuotaData(const QuotaData& data) {
    Quota quota;
    if (text::isValidUTF8(data.root)) quota.quotaRoot = data.root;
    for (const auto& resource : data.resources) {
        quota.resources.push_back({resource.name, signedAmount(resource.usage), signedAmount(resource.limit)});
    }
    return quota;
}

void to_json(nlohmann::json& json, const QuotaResource& resource) {
    json = {{"resourceName", resource.resourceName}, {"usage", resource.usage}, {"limit", resource.limit}};
}

void from_json(const nlohmann::json& json, QuotaResource& resource) {
    resource.resourceName = json.at("resourceName").get<std::string>();
    resource.usage = json.at("usage").get<std::int64_t>();
    resource.limit = json.at("limit").get<std::int64_t>();
}

void to_json(nlohmann::json& json, const Quota& quota) {
    json = {{"quotaRoot", quota.quotaRoot}, {"resources", quota.resources}};
}

void from_json(const nlohmann::json& json, Quota& quota) {
    quota.quotaRoot = json.at("quotaRoot").get<std::string>();
    quota.resources = json.at("resources").get<std::vector<QuotaResource>>();
}

} // namespace ostrel::imap
