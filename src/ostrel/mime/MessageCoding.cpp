#include "ostrel/mime/MessageCoding.h"

#include "ostrel/mime/Base64.h"

namespace ostrel::mime {

namespace {

template <typename Json>
void encodeAddress(Json& json, const EmailAddress& address) {
    json = Json::object();
    if (address.name) {
        json["name"] = *address.name;
    }
    json["address"] = address.address;
}

template <typename Json>
void decodeAddress(const Json& json, EmailAddress& address) {
    address.name = json.contains("name") && !json.at("name").is_null()
                       ? std::optional<std::string>(json.at("name").template get<std::string>())
                       : std::nullopt;
    address.address = json.at("address").template get<std::string>();
}

template <typename Json>
void encodeAttachment(Json& json, const Attachment& attachment) {
    json = Json::object();
    json["filename"] = attachment.filename;
    json["mimeType"] = attachment.mimeType;
    json["data"] = base64Encoded(attachment.data);
    if (attachment.contentID) {
        json["contentID"] = *attachment.contentID;
    }
    json["isInline"] = attachment.isInline;
}

template <typename Json>
void decodeAttachment(const Json& json, Attachment& attachment) {
    attachment.filename = json.at("filename").template get<std::string>();
    attachment.mimeType = json.at("mimeType").template get<std::string>();
    auto data = base64DecodedIgnoringUnknown(json.at("data").template get<std::string>());
    if (!data) {
        throw nlohmann::json::type_error::create(302, "attachment data is not base64", &json);
    }
    attachment.data = std::move(*data);
    attachment.contentID = json.contains("contentID") && !json.at("contentID").is_null()
                               ? std::optional<std::string>(json.at("contentID").template get<std::string>())
                               : std::nullopt;
    attachment.isInline = json.at("isInline").template get<bool>();
}

} // namespace

void to_json(nlohmann::ordered_json& json, const EmailAddress& address) { encodeAddress(json, address); }
void from_json(const nlohmann::ordered_json& json, EmailAddress& address) { decodeAddress(json, address); }
void to_json(nlohmann::ordered_json& json, const Attachment& attachment) { encodeAttachment(json, attachment); }
void from_json(const nlohmann::ordered_json& json, Attachment& attachment) { decodeAttachment(json, attachment); }
void to_json(nlohmann::json& json, const EmailAddress& address) { encodeAddress(json, address); }
void from_json(const nlohmann::json& json, EmailAddress& address) { decodeAddress(json, address); }
void to_json(nlohmann::json& json, const Attachment& attachment) { encodeAttachment(json, attachment); }
void from_json(const nlohmann::json& json, Attachment& attachment) { decodeAttachment(json, attachment); }

} // namespace ostrel::mime
