#include "varek/model/compose/ComposeValueTypes.h"

#include "varek/foundation/Localization.h"
#include "varek/model/entities/RawValueTable.h"
#include "varek/model/entities/RecordJson.h"

#include <openssl/crypto.h>

namespace varek::model {

namespace {

constexpr RawValueTable<CompositionMode, 4> compositionModes{{
    {CompositionMode::newMessage, "new"},
    {CompositionMode::reply, "reply"},
    {CompositionMode::replyAll, "replyAll"},
    {CompositionMode::forward, "forward"},
}};

constexpr RawValueTable<ComposeFormat, 3> composeFormats{{
    {ComposeFormat::plainText, "Plain Text"},
    {ComposeFormat::markdown, "Markdown"},
    {ComposeFormat::richText, "Rich Text"},
}};

} // namespace

std::string_view rawValue(CompositionMode mode) { return compositionModes.rawValue(mode); }

std::optional<CompositionMode> compositionModeFromRawValue(std::string_view text) {
    return compositionModes.fromRawValue(text);
}

std::string_view rawValue(ComposeFormat format) { return composeFormats.rawValue(format); }

std::optional<ComposeFormat> composeFormatFromRawValue(std::string_view text) {
    return composeFormats.fromRawValue(text);
}

std::string displayName(ComposeFormat format) {
    using foundation::Localization;
    switch (format) {
    case ComposeFormat::plainText: return Localization::text("compose.format.plain_text", "Plain Text");
    case ComposeFormat::markdown: return Localization::text("compose.format.markdown", "Markdown");
    case ComposeFormat::richText: return Localization::text("compose.format.rich_text", "Rich Text");
    }
    return {};
}

nlohmann::json EmailRecipient::toJson() const {
    nlohmann::json object = {{"id", id.toUpperString()}, {"address", address}};
    json::putOptional(object, "name", name);
    return object;
}

EmailRecipient EmailRecipient::fromJson(const nlohmann::json& object) {
    return EmailRecipient{json::requiredUuid(object, "id"), json::optionalString(object, "name"),
                          json::requiredString(object, "address")};
}

void PendingAttachment::wipeData() {
    if (data.empty()) {
        return;
    }
    // OPENSSL_cleanse is not optimised away like a plain fill before free.
    OPENSSL_cleanse(data.data(), data.size());
    std::vector<std::uint8_t>().swap(data);
    size = 0;
}

} // namespace varek::model
