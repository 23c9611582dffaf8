#pragma once

// Stored forms of the values the application keeps: keyed objects whose
// keys are the field names. Identifiers are bare numbers, flags single
// texts ("seen"... or the custom text), dates seconds since 2001-01-01 UTC
// as a number (as the application's records keep them), bytes base64 text.
// Optional fields are written only when present. Reading throws
// nlohmann::json::exception for a missing required key or a wrong type;
// nothing partial is made.

#include "ostrel/imap/types/Message.h"

#include <nlohmann/json.hpp>

namespace ostrel::imap {

void to_json(nlohmann::json& json, const UID& uid);
void from_json(const nlohmann::json& json, UID& uid);
void to_json(nlohmann::json& json, const SequenceNumber& number);
void from_json(const nlohmann::json& json, SequenceNumber& number);
// "section" ({"numbers": [...]}) and "contentType" are required.
void to_json(nlohmann::json& json, const MessagePart& part);
void from_json(const nlohmann::json& json, MessagePart& part);
// Only "sequenceNumber" is required; missing lists read as empty.
void to_json(nlohmann::json& json, const MessageInfo& info);
void from_json(const nlohmann::json& json, MessageInfo& info);
// "header" and "parts", both required.
void to_json(nlohmann::json& json, const Message& message);
void from_json(const nlohmann::json& json, Message& message);

} // namespace ostrel::imap

// A flag has no empty value to read into, so it is made from its text.
template <>
struct nlohmann::adl_serializer<ostrel::imap::Flag> {
    static void to_json(nlohmann::json& json, const ostrel::imap::Flag& flag) { json = flag.description(); }
    static ostrel::imap::Flag from_json(const nlohmann::json& json) {
        return ostrel::imap::Flag::fromStored(json.get<std::string>());
    }
};
