#pragma once

// Keyed coding of the message values: EmailAddress as {"name"?, "address"}
// and Attachment as {"filename", "mimeType", "data" (base64), "contentID"?,
// "isInline"}. Optional keys are written only when present; reading requires
// every other key and throws nlohmann::json::exception when one is missing.
// Email has no coded form.

#include "ostrel/mime/Attachment.h"
#include "ostrel/mime/EmailAddress.h"

#include <nlohmann/json.hpp>

namespace ostrel::mime {

void to_json(nlohmann::ordered_json& json, const EmailAddress& address);
void from_json(const nlohmann::ordered_json& json, EmailAddress& address);
void to_json(nlohmann::ordered_json& json, const Attachment& attachment);
void from_json(const nlohmann::ordered_json& json, Attachment& attachment);

void to_json(nlohmann::json& json, const EmailAddress& address);
void from_json(const nlohmann::json& json, EmailAddress& address);
void to_json(nlohmann::json& json, const Attachment& attachment);
void from_json(const nlohmann::json& json, Attachment& attachment);

} // namespace ostrel::mime
