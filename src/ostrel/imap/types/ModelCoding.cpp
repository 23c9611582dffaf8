#include "ostrel/imap/types/ModelCoding.h"

#include "ostrel/mime/Base64.h"

#include <chrono>

namespace ostrel::imap {

namespace {

// 2001-01-01T00:00:00Z in Unix seconds.
constexpr double referenceDateOffset = 978'307'200.0;

double storedDate(mime::MailTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() - referenceDateOffset;
}

mime::MailTime readDate(const nlohmann::json& json) {
    auto seconds = std::chrono::duration<double>(json.get<double>() + referenceDateOffset);
    return mime::MailTime(std::chrono::duration_cast<mime::MailTime::duration>(seconds));
}

template <class T>
void putOptional(nlohmann::json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

template <class T>
void readOptional(const nlohmann::json& json, const char* key, std::optional<T>& value) {
    auto found = json.find(key);
    if (found != json.end() && !found->is_null()) value = found->get<T>();
}

template <class T>
void readList(const nlohmann::json& json, const char* key, std::vector<T>& list) {
    auto found = json.find(key);
    if (found != json.end()) list = found->get<std::vector<T>>();
}

} // namespace

void to_json(nlohmann::json& json, const UID& uid) { json = uid.value; }
void from_json(const nlohmann::json& json, UID& uid) { uid.value = json.get<std::uint32_t>(); }
void to_json(nlohmann::json& json, const SequenceNumber& number) { json = number.value; }
void from_json(const nlohmann::json& json, SequenceNumber& number) { number.value = json.get<std::uint32_t>(); }

void to_json(nlohmann::json& json, const MessagePart& part) {
    json = nlohmann::json::object();
    json["section"] = part.section;
    json["contentType"] = part.contentType;
    putOptional(json, "disposition", part.disposition);
    putOptional(json, "encoding", part.encoding);
    putOptional(json, "filename", part.filename);
    putOptional(json, "contentId", part.contentId);
    json["encodedSize"] = part.encodedSize;
    if (part.data) json["data"] = mime::base64Encoded(*part.data);
}

void from_json(const nlohmann::json& json, MessagePart& part) {
    part = MessagePart{};
    part.section = json.at("section").get<Section>();
    part.contentType = json.at("contentType").get<std::string>();
    readOptional(json, "disposition", part.disposition);
    readOptional(json, "encoding", part.encoding);
    readOptional(json, "filename", part.filename);
    readOptional(json, "contentId", part.contentId);
    std::optional<std::int64_t> size;
    readOptional(json, "encodedSize", size);
    part.encodedSize = size.value_or(0);
    std::optional<std::string> data;
    readOptional(json, "data", data);
    if (data) {
        part.data = mime::base64DecodedIgnoringUnknown(*data);
        if (!part.data) throw nlohmann::json::type_error::create(302, "part data is not base64", &json);
    }
}

void to_json(nlohmann::json& json, const MessageInfo& info) {
    json = nlohmann::json::object();
    json["sequenceNumber"] = info.sequenceNumber;
    putOptional(json, "uid", info.uid);
    putOptional(json, "subject", info.subject);
    putOptional(json, "from", info.from);
    json["to"] = info.to;
    json["cc"] = info.cc;
    json["bcc"] = info.bcc;
    if (info.date) json["date"] = storedDate(*info.date);
    if (info.internalDate) json["internalDate"] = storedDate(*info.internalDate);
    putOptional(json, "messageId", info.messageId);
    json["flags"] = info.flags;
    json["parts"] = info.parts;
    putOptional(json, "additionalFields", info.additionalFields);
    json["headerSectionWasTruncated"] = info.headerSectionWasTruncated;
    putOptional(json, "responseError", info.responseError);
}

void from_json(const nlohmann::json& json, MessageInfo& info) {
    info = MessageInfo{};
    info.sequenceNumber = json.at("sequenceNumber").get<SequenceNumber>();
    readOptional(json, "uid", info.uid);
    readOptional(json, "subject", info.subject);
    readOptional(json, "from", info.from);
    readList(json, "to", info.to);
    readList(json, "cc", info.cc);
    readList(json, "bcc", info.bcc);
    for (auto [key, date] : {std::pair{"date", &info.date}, std::pair{"internalDate", &info.internalDate}}) {
        auto found = json.find(key);
        if (found != json.end() && !found->is_null()) *date = readDate(*found);
    }
    readOptional(json, "messageId", info.messageId);
    readList(json, "flags", info.flags);
    readList(json, "parts", info.parts);
    readOptional(json, "additionalFields", info.additionalFields);
    std::optional<bool> truncated;
    readOptional(json, "headerSectionWasTruncated", truncated);
    info.headerSectionWasTruncated = truncated.value_or(false);
    readOptional(json, "responseError", info.responseError);
}

void to_json(nlohmann::json& json, const Message& message) {
    json = {{"header", message.header}, {"parts", message.parts}};
}

void from_json(const nlohmann::json& json, Message& message) {
    message.header = json.at("header").get<MessageInfo>();
    message.parts = json.at("parts").get<std::vector<MessagePart>>();
}

} // namespace ostrel::imap
