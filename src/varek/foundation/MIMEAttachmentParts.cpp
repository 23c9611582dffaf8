#include "varek/foundation/MIMEAttachmentParts.h"

#include "ostrel/mime/MimeFields.h"
#include "varek/foundation/Base64.h"
#include "varek/foundation/MIMEContentType.h"
#include "varek/foundation/UnicodeText.h"

#include <algorithm>

namespace varek::foundation {

namespace {

constexpr std::string_view octetStream = "application/octet-stream";

bool isTokenCharacter(char c) {
    static constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           specials.find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter); }

} // namespace

std::string sanitizedAttachmentContentType(std::string_view mimeType) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(mimeType);
    if (containsControlCharacter(trimmed)) {
        return std::string(octetStream);
    }
    const auto parsed = parseMIMEContentType(trimmed);
    const auto slash = parsed.mediaType.find('/');
    if (slash == std::string::npos || parsed.mediaType.find('/', slash + 1) != std::string::npos ||
        !isToken(std::string_view(parsed.mediaType).substr(0, slash)) ||
        !isToken(std::string_view(parsed.mediaType).substr(slash + 1))) {
        return std::string(octetStream);
    }
    std::string result = parsed.mediaType;
    // std::map keeps the names sorted.
    for (const auto& [name, value] : parsed.parameters) {
        if (name == "boundary" || name == "name" || name.starts_with("name*") || !isToken(name)) {
            continue;
        }
        result += "; " + ostrel::mime::quotedParameter(name, value);
    }
    return result;
}

std::string encodedMIMEParameter(std::string_view name, std::string_view value) {
    return ostrel::mime::encodedParameter(name, value);
}

std::vector<MIMEEntity> MIMEEntity::attachmentParts(const std::vector<MIMEAttachmentPayload>& payloads) {
    std::vector<MIMEEntity> parts;
    parts.reserve(payloads.size());
    for (const auto& payload : payloads) {
        MIMEEntity part;
        part.body = base64Lines(payload.data);
        part.contentTransferEncoding = "base64";
        part.contentType = sanitizedAttachmentContentType(payload.mimeType) + ";\r\n " +
                           encodedMIMEParameter("name", payload.filename);
        part.contentDisposition = "attachment;\r\n " + encodedMIMEParameter("filename", payload.filename);
        parts.push_back(std::move(part));
    }
    return parts;
}

} // namespace varek::foundation
