#include "varek/foundation/MIMEAttachmentParts.h"
#include "varek/foundation/Base64.h"
#include "varek/foundation/Hex.h"

#include "varek/foundation/MIMEContentType.h"
#include "varek/foundation/UnicodeText.h"

#include <algorithm>

namespace varek::foundation {

namespace {

constexpr std::string_view octetStream = "application/octet-stream";
constexpr std::size_t maximumFilenameCharacters = 255;
constexpr std::size_t maximumQuotedParameterBytes = 70;
constexpr std::size_t maximumSegmentCharacters = 42;

bool isTokenCharacter(char c) {
    static constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           specials.find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

std::string quotedForm(std::string_view name, std::string_view value) {
    std::string out(name);
    out += "=\"";
    for (std::size_t offset = 0; offset < value.size();) {
        const std::size_t start = offset;
        const UChar32 scalar = nextScalar(value, offset);
        if (scalar > 127) {
            out.push_back('_');
            continue;
        }
        if (scalar == '\\' || scalar == '"') {
            out.push_back('\\');
        }
        out.append(value.substr(start, offset - start));
    }
    out.push_back('"');
    return out;
}

bool isAttributeCharacter(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

std::string extendedForm(std::string_view name, std::string_view value) {
    std::vector<std::string> segments(1);
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        std::string piece;
        if (isAttributeCharacter(byte)) {
            piece.push_back(c);
        } else {
            piece = {'%'};
            hex::append(piece, byte, hex::upperDigits);
        }
        if (segments.back().size() + piece.size() > maximumSegmentCharacters) {
            segments.emplace_back();
        }
        segments.back() += piece;
    }
    std::string out;
    for (std::size_t index = 0; index < segments.size(); ++index) {
        if (index > 0) {
            out += ";\r\n ";
        }
        out += std::string(name) + "*" + std::to_string(index) + "*=";
        if (index == 0) {
            out += "UTF-8''";
        }
        out += segments[index];
    }
    return out;
}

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
        result += "; " + name + "=\"" + replacingAll(replacingAll(value, "\\", "\\\\"), "\"", "\\\"") + "\"";
    }
    return result;
}

std::string encodedMIMEParameter(std::string_view name, std::string_view value) {
    std::string cleaned = graphemePrefix(removingControlCharacters(value), maximumFilenameCharacters);
    if (cleaned.empty()) {
        cleaned = "attachment";
    }
    std::string quoted = quotedForm(name, cleaned);
    if (!containsNonASCIIScalar(cleaned) && quoted.size() <= maximumQuotedParameterBytes) {
        return quoted;
    }
    return extendedForm(name, cleaned);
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
