#include "ostrel/mime/Attachment.h"

#include "ostrel/mime/MailFileReader.h"
#include "ostrel/text/Unicode.h"

#include <map>

namespace ostrel::mime {

namespace {

std::string typeForExtension(const std::filesystem::path& location) {
    static const std::map<std::string, std::string> types = {
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
        {"pdf", "application/pdf"},
        {"txt", "text/plain"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"doc", "application/msword"},
        {"docx", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.ms-excel"},
        {"zip", "application/zip"},
    };
    auto extension = location.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    const auto found = types.find(text::toLowerASCII(extension));
    return found == types.end() ? "application/octet-stream" : found->second;
}

} // namespace

Attachment Attachment::fromFile(const std::filesystem::path& location, std::optional<std::string> mimeType,
                                std::int64_t maximumSize, std::optional<std::string> contentID, bool isInline) {
    Attachment attachment;
    attachment.filename = location.filename().string();
    attachment.mimeType = mimeType ? std::move(*mimeType) : typeForExtension(location);
    attachment.data = MailFileReader::read(location, maximumSize);
    attachment.contentID = std::move(contentID);
    attachment.isInline = isInline;
    return attachment;
}

} // namespace ostrel::mime
