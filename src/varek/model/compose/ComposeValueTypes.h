#pragma once

#include "varek/model/entities/ReferenceDate.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

// What a composition does with its source message. Coded as its raw value.
enum class CompositionMode { newMessage, reply, replyAll, forward };

std::string_view rawValue(CompositionMode mode);
std::optional<CompositionMode> compositionModeFromRawValue(std::string_view text);

// The editor format. The raw values ("Plain Text", "Markdown", "Rich
// Text") are the stored and coded form, not the case names.
enum class ComposeFormat { plainText, markdown, richText };

inline constexpr ComposeFormat allComposeFormats[] = {ComposeFormat::plainText, ComposeFormat::markdown,
                                                      ComposeFormat::richText};

std::string_view rawValue(ComposeFormat format);
std::optional<ComposeFormat> composeFormatFromRawValue(std::string_view text);
std::string displayName(ComposeFormat format);

// One recipient of a draft. Two recipients with the same address but
// different ids, or different names, are different values.
struct EmailRecipient {
    Uuid id;
    std::optional<std::string> name;
    std::string address;

    friend bool operator==(const EmailRecipient&, const EmailRecipient&) = default;

    // {"id", "address"} always, "name" only when present. Decoding throws
    // RecordDecodingError on a missing key or a wrong type.
    nlohmann::json toJson() const;
    static EmailRecipient fromJson(const nlohmann::json& object);

    // Typed recipient text (RecipientTextParsing.cpp). Both are pure apart
    // from the fresh id of a parsed recipient and what the handler does.

    // One entry: `Name <address>`, `"Name, Jr." <address>`, `<address>` or a
    // bare address. None for empty text, text with a line break or NUL
    // inside, or an invalid address; an invalid address in angle brackets is
    // not retried as a bare address.
    static std::optional<EmailRecipient> parse(std::string_view text);

    // Splits a field's text at commas and semicolons outside quotes and
    // angle brackets and offers every completed, non-empty entry to
    // `handler` (true: taken). Returns the entries not taken and the
    // unfinished rest, joined with "; ", or none (and calls nothing) when the
    // text holds no completed entry.
    static std::optional<std::string> takeCompletedEntries(std::string_view text,
                                                           const std::function<bool(const std::string&)>& handler);
};

// An attachment being composed, its content in memory. It has no equality:
// a list of them is a new value on every write.
struct PendingAttachment {
    Uuid id;
    std::string filename;
    std::string mimeType;
    std::vector<std::uint8_t> data;
    std::int64_t size = 0;
    std::optional<std::string> contentId;
    std::optional<std::string> sourcePartId;

    // Overwrites the content with zeros before releasing it, for decrypted
    // bytes that must not linger in freed memory. Empty data leaves `size`.
    void wipeData();
};

} // namespace varek::model
