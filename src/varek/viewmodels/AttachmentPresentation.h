#pragma once

#include "varek/model/entities/ReferenceDate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::viewmodels {

using store::Uuid;

// What a MIME type is, for choosing how to show an attachment. A small
// table of our own stands for a system type registry: the top-level type
// decides image, audio and video; lists of known subtypes decide the rest.
enum class AttachmentKind {
    image,
    pdf,
    spreadsheet,
    presentation,
    archive,
    audio,
    movie,
    sourceCode,
    plainText,
    other,
};

// Parameters and letter case of the MIME type are ignored.
AttachmentKind attachmentKind(std::string_view mimeType);

// The symbol name an attachment card shows for a MIME type ("photo",
// "doc.richtext", ..., "doc" for anything unknown); the widget layer maps
// symbol names to icons.
std::string attachmentSymbolName(std::string_view mimeType);

// The usual file name extension of a known MIME type, without the dot.
std::optional<std::string> preferredFilenameExtension(std::string_view mimeType);

// A byte count in the desktop's file-size style, zero spelled as a word.
std::string formattedFileSize(std::int64_t bytes);

// An attachment taken out of decrypted content; it lives only in memory.
struct DecryptedAttachment {
    Uuid id;
    std::string filename;
    std::string mimeType;
    std::int64_t size = 0;
    std::optional<std::string> contentID;
    std::vector<std::uint8_t> data;

    std::string systemImageName() const { return attachmentSymbolName(mimeType); }
};

} // namespace varek::viewmodels
