#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varek::foundation {

// The raw bytes and declared type of one attachment of an outgoing message.
struct MIMEAttachmentPayload {
    std::string filename;
    std::string mimeType;
    std::string data;
};

// One body part of an outgoing message, immutable once built. A leaf carries
// an already encoded `body`; a multipart entity carries `parts` and a
// `boundary`. Serialisation writes CR LF line ends and only the entity's own
// header lines; the message header block belongs to the caller. Nothing here
// throws.
struct MIMEEntity {
    std::string contentType;
    std::optional<std::string> contentTransferEncoding;
    std::optional<std::string> contentDisposition;
    std::optional<std::string> contentId; // without angle brackets
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body; // bytes
    std::vector<MIMEEntity> parts;
    std::optional<std::string> boundary;

    bool isMultipart() const { return !parts.empty(); }

    // A text/plain or text/html part in 7bit, 8bit or quoted-printable:
    // 8bit only when allowed, and never for lines over 998 bytes.
    static MIMEEntity textPart(std::string_view text, bool isHTML, bool allowsEightBit);
    static MIMEEntity multipartSigned(std::vector<MIMEEntity> parts, std::string_view protocol,
                                      std::string_view micalg);
    static MIMEEntity multipartEncrypted(std::vector<MIMEEntity> parts, std::string_view protocol);
    // Base64 leaves with a sanitised content type and RFC 2231 file names;
    // see MIMEAttachmentParts.h.
    static std::vector<MIMEEntity> attachmentParts(const std::vector<MIMEAttachmentPayload>& payloads);

    static std::string contentTypeWithBoundary(const MIMEEntity& entity);
    static std::string serialize(const MIMEEntity& entity);
    static std::string serializedBody(const MIMEEntity& entity);
};

// "----=_Part_" and a fresh random UUID's 32 upper-case hex digits.
std::string makeMIMEBoundary();

// Quoted-printable with CR LF hard breaks and lines of at most 75 characters
// before a soft break.
std::string quotedPrintableEncoded(std::string_view text);

std::string ensureTrailingCRLF(std::string bytes);

// Bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string stringFromTextData(std::string_view bytes);

// CR LF and lone CR become LF, then every LF becomes CR LF.
std::string normalizedCRLF(std::string_view text);

} // namespace varek::foundation
