#include "varek/model/outbox/OutboxStatus.h"

#include "varek/model/entities/RawValueTable.h"
#include "varek/model/entities/RecordJson.h"

namespace varek::model {

namespace {

constexpr RawValueTable<OutboxStatus, 8> outboxStatuses{{
    {OutboxStatus::pending, "pending"},
    {OutboxStatus::sending, "sending"},
    {OutboxStatus::sentCopyPending, "sentCopyPending"},
    {OutboxStatus::sentCopyFailed, "sentCopyFailed"},
    {OutboxStatus::sentCopyUnknown, "sentCopyUnknown"},
    {OutboxStatus::sentCopySaved, "sentCopySaved"},
    {OutboxStatus::deliveryUnknown, "deliveryUnknown"},
    {OutboxStatus::failed, "failed"},
}};

template <class Element, class Decode>
std::vector<Element> lenientArray(const std::optional<std::string>& text, Decode decode) {
    if (!text) {
        return {};
    }
    try {
        const auto value = parseRecordJson(*text);
        if (!value.is_array()) {
            return {};
        }
        std::vector<Element> list;
        list.reserve(value.size());
        for (const auto& element : value) {
            list.push_back(decode(element));
        }
        return list;
    } catch (const RecordDecodingError&) {
        return {};
    }
}

} // namespace

std::string_view rawValue(OutboxStatus status) { return outboxStatuses.rawValue(status); }

std::optional<OutboxStatus> outboxStatusFromRawValue(std::string_view text) {
    return outboxStatuses.fromRawValue(text);
}

nlohmann::json OutboxAttachment::toJson() const {
    nlohmann::json object = {{"filename", filename}, {"mimeType", mimeType}, {"localPath", localPath}, {"size", size}};
    json::putOptional(object, "contentId", contentId);
    return object;
}

OutboxAttachment OutboxAttachment::fromJson(const nlohmann::json& object) {
    return OutboxAttachment{json::requiredString(object, "filename"), json::requiredString(object, "mimeType"),
                            json::requiredString(object, "localPath"), json::requiredInteger(object, "size"),
                            json::optionalString(object, "contentId")};
}

std::vector<OutboxAttachment> outboxAttachmentsFromJsonText(const std::optional<std::string>& text) {
    return lenientArray<OutboxAttachment>(text, [](const nlohmann::json& e) { return OutboxAttachment::fromJson(e); });
}

std::vector<std::string> stringListFromJsonText(const std::optional<std::string>& text) {
    return lenientArray<std::string>(text, [](const nlohmann::json& e) {
        if (!e.is_string()) {
            throw RecordDecodingError("A list element is not a string.");
        }
        return e.get<std::string>();
    });
}

} // namespace varek::model
