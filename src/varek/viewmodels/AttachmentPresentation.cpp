#include "varek/viewmodels/AttachmentPresentation.h"

#include "varek/foundation/ByteCountFormatter.h"
#include "varek/foundation/Localization.h"

#include <algorithm>

namespace varek::viewmodels {

namespace {

struct KnownType {
    std::string_view mimeType;
    AttachmentKind kind;
    std::string_view extension;
};

// Types whose kind the top-level type does not tell, and the usual
// extensions of common ones.
constexpr KnownType knownTypes[] = {
    {"application/pdf", AttachmentKind::pdf, "pdf"},
    {"application/vnd.ms-excel", AttachmentKind::spreadsheet, "xls"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", AttachmentKind::spreadsheet, "xlsx"},
    {"application/vnd.oasis.opendocument.spreadsheet", AttachmentKind::spreadsheet, "ods"},
    {"application/vnd.apple.numbers", AttachmentKind::spreadsheet, "numbers"},
    {"application/vnd.ms-powerpoint", AttachmentKind::presentation, "ppt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", AttachmentKind::presentation, "pptx"},
    {"application/vnd.oasis.opendocument.presentation", AttachmentKind::presentation, "odp"},
    {"application/vnd.apple.keynote", AttachmentKind::presentation, "key"},
    {"application/zip", AttachmentKind::archive, "zip"},
    {"application/x-zip-compressed", AttachmentKind::archive, "zip"},
    {"application/gzip", AttachmentKind::archive, "gz"},
    {"application/x-gzip", AttachmentKind::archive, "gz"},
    {"application/x-tar", AttachmentKind::archive, "tar"},
    {"application/x-bzip2", AttachmentKind::archive, "bz2"},
    {"application/x-xz", AttachmentKind::archive, "xz"},
    {"application/x-7z-compressed", AttachmentKind::archive, "7z"},
    {"application/vnd.rar", AttachmentKind::archive, "rar"},
    {"application/x-rar-compressed", AttachmentKind::archive, "rar"},
    {"text/plain", AttachmentKind::plainText, "txt"},
    {"text/x-c", AttachmentKind::sourceCode, "c"},
    {"text/x-csrc", AttachmentKind::sourceCode, "c"},
    {"text/x-chdr", AttachmentKind::sourceCode, "h"},
    {"text/x-c++src", AttachmentKind::sourceCode, "cpp"},
    {"text/x-c++hdr", AttachmentKind::sourceCode, "hpp"},
    {"text/x-java-source", AttachmentKind::sourceCode, "java"},
    {"text/x-java", AttachmentKind::sourceCode, "java"},
    {"text/x-python", AttachmentKind::sourceCode, "py"},
    {"text/x-script.python", AttachmentKind::sourceCode, "py"},
    {"application/x-python-code", AttachmentKind::sourceCode, "py"},
    {"text/javascript", AttachmentKind::sourceCode, "js"},
    {"application/javascript", AttachmentKind::sourceCode, "js"},
    {"application/x-sh", AttachmentKind::sourceCode, "sh"},
    {"text/x-shellscript", AttachmentKind::sourceCode, "sh"},
    {"text/x-swift", AttachmentKind::sourceCode, "swift"},
    {"text/x-rust", AttachmentKind::sourceCode, "rs"},
    {"text/x-go", AttachmentKind::sourceCode, "go"},
    {"text/html", AttachmentKind::other, "html"},
    {"text/csv", AttachmentKind::other, "csv"},
    {"image/png", AttachmentKind::image, "png"},
    {"image/jpeg", AttachmentKind::image, "jpg"},
    {"image/gif", AttachmentKind::image, "gif"},
    {"audio/mpeg", AttachmentKind::audio, "mp3"},
    {"video/mp4", AttachmentKind::movie, "mp4"},
    {"video/quicktime", AttachmentKind::movie, "mov"},
};

std::string essence(std::string_view mimeType) {
    if (auto semicolon = mimeType.find(';'); semicolon != std::string_view::npos) {
        mimeType = mimeType.substr(0, semicolon);
    }
    while (!mimeType.empty() && (mimeType.front() == ' ' || mimeType.front() == '\t')) {
        mimeType.remove_prefix(1);
    }
    while (!mimeType.empty() && (mimeType.back() == ' ' || mimeType.back() == '\t')) {
        mimeType.remove_suffix(1);
    }
    std::string lower(mimeType);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

const KnownType* knownType(const std::string& type) {
    for (const auto& known : knownTypes) {
        if (known.mimeType == type) {
            return &known;
        }
    }
    return nullptr;
}

} // namespace

AttachmentKind attachmentKind(std::string_view mimeType) {
    const auto type = essence(mimeType);
    const auto slash = type.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) {
        return AttachmentKind::other;
    }
    if (const auto* known = knownType(type)) {
        return known->kind;
    }
    const auto topLevel = std::string_view(type).substr(0, slash);
    if (topLevel == "image") {
        return AttachmentKind::image;
    }
    if (topLevel == "audio") {
        return AttachmentKind::audio;
    }
    if (topLevel == "video") {
        return AttachmentKind::movie;
    }
    return AttachmentKind::other;
}

std::string attachmentSymbolName(std::string_view mimeType) {
    switch (attachmentKind(mimeType)) {
    case AttachmentKind::image: return "photo";
    case AttachmentKind::pdf: return "doc.richtext";
    case AttachmentKind::spreadsheet: return "tablecells";
    case AttachmentKind::presentation: return "rectangle.on.rectangle";
    case AttachmentKind::archive: return "doc.zipper";
    case AttachmentKind::audio: return "music.note";
    case AttachmentKind::movie: return "film";
    case AttachmentKind::sourceCode:
    case AttachmentKind::plainText: return "doc.text";
    case AttachmentKind::other: break;
    }
    return "doc";
}

std::optional<std::string> preferredFilenameExtension(std::string_view mimeType) {
    if (const auto* known = knownType(essence(mimeType))) {
        return std::string(known->extension);
    }
    return std::nullopt;
}

std::string formattedFileSize(std::int64_t bytes) {
    if (bytes == 0) {
        return foundation::Localization::text("file_size.zero", "Zero KB");
    }
    return foundation::formatByteCount(bytes);
}

} // namespace varek::viewmodels
