#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

// The stored state of an outbox item, kept in `statusRaw` as its raw value.
enum class OutboxStatus {
    pending,
    sending,
    sentCopyPending,
    sentCopyFailed,
    sentCopyUnknown,
    sentCopySaved,
    deliveryUnknown,
    failed,
};

std::string_view rawValue(OutboxStatus status);
// Exact, case-sensitive; "Pending" is no status.
std::optional<OutboxStatus> outboxStatusFromRawValue(std::string_view text);

// One staged attachment file of an outbox item. JSON under its field names;
// "contentId" is left out when absent.
struct OutboxAttachment {
    std::string filename;
    std::string mimeType;
    std::string localPath;
    std::int64_t size = 0;
    std::optional<std::string> contentId;

    friend bool operator==(const OutboxAttachment&, const OutboxAttachment&) = default;

    nlohmann::json toJson() const;
    // Throws RecordDecodingError.
    static OutboxAttachment fromJson(const nlohmann::json& object);
};

// Reads a JSON array column of attachments; a missing column or any
// decoding failure gives an empty list, as the legacy columns are advisory.
std::vector<OutboxAttachment> outboxAttachmentsFromJsonText(const std::optional<std::string>& text);
// Reads a JSON array of texts with the same leniency.
std::vector<std::string> stringListFromJsonText(const std::optional<std::string>& text);

} // namespace varek::model
