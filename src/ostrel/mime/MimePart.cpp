#include "ostrel/mime/MimePart.h"

#include "ostrel/mime/Base64.h"
#include "ostrel/mime/HeaderEncoding.h"
#include "ostrel/mime/MimeFields.h"
#include "ostrel/mime/MimeWriter.h"
#include "ostrel/mime/QuotedPrintable.h"

#include <algorithm>

namespace ostrel::mime {

namespace {

MimePart wrapper(std::string contentType, std::vector<MimePart> parts) {
    MimePart part;
    part.contentType = std::move(contentType);
    part.parts = std::move(parts);
    part.boundary = makeBoundary();
    return part;
}

std::vector<MimePart> pair(MimePart first, MimePart second) {
    std::vector<MimePart> parts;
    parts.reserve(2);
    parts.push_back(std::move(first));
    parts.push_back(std::move(second));
    return parts;
}

} // namespace

std::string makeBoundary() { return "Kestrix-Boundary-" + randomUUIDString(); }

MimePart MimePart::text(std::string_view text, bool isHTML, bool allowsEightBit) {
    MimePart part;
    part.contentType = isHTML ? "text/html; charset=UTF-8" : "text/plain; charset=UTF-8";
    std::string normalized = normalizedCRLF(text);
    const bool nonASCII =
        std::any_of(normalized.begin(), normalized.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
    if (!isSafeFor8BitTransfer(normalized) || (nonASCII && !allowsEightBit)) {
        part.contentTransferEncoding = "quoted-printable";
        part.body = quotedPrintableEncoded(normalized);
    } else {
        part.contentTransferEncoding = nonASCII ? "8bit" : "7bit";
        part.body = std::move(normalized);
    }
    return part;
}

MimePart MimePart::attachment(const Attachment& attachment, bool asInline) {
    MimePart part;
    const auto parameter = filenameParameter(attachment.filename);
    part.contentType = headerSafeText(attachment.mimeType);
    part.contentTransferEncoding = "base64";
    if (asInline) {
        part.contentType += "; " + parameter;
        part.contentID = attachment.contentID;
        part.contentDisposition = "inline; " + parameter;
    } else {
        part.contentDisposition = "attachment; " + parameter;
    }
    part.body.reserve(attachment.data.size() / 57 * 78 + 80);
    appendBase64Lines(part.body, attachment.data);
    return part;
}

MimePart MimePart::multipart(std::string_view subtype, std::vector<MimePart> parts) {
    return wrapper("multipart/" + std::string(subtype), std::move(parts));
}

MimePart MimePart::multipartSigned(MimePart content, MimePart signature, std::string_view protocol,
                                   std::string_view micalg) {
    return wrapper("multipart/signed; " + quotedParameter("protocol", protocol) + "; " +
                       quotedParameter("micalg", micalg),
                   pair(std::move(content), std::move(signature)));
}

MimePart MimePart::multipartEncrypted(MimePart control, MimePart encrypted, std::string_view protocol) {
    return wrapper("multipart/encrypted; " + quotedParameter("protocol", protocol),
                   pair(std::move(control), std::move(encrypted)));
}

std::string MimePart::contentTypeValue() const {
    if (!isMultipart()) return contentType;
    return contentType + "; " + quotedParameter("boundary", boundary);
}

std::string MimePart::serialized() const {
    std::string out;
    appendSerialized(out);
    return out;
}

void MimePart::appendSerialized(std::string& out) const {
    // Values may come from the user's files or from received mail: the
    // field writer keeps every one of them inside its own field.
    appendHeaderField(out, "Content-Type", contentTypeValue());
    if (contentTransferEncoding) appendHeaderField(out, "Content-Transfer-Encoding", *contentTransferEncoding);
    if (contentID) appendHeaderField(out, "Content-ID", "<" + headerSafeText(*contentID) + ">");
    if (contentDisposition) appendHeaderField(out, "Content-Disposition", *contentDisposition);
    for (const auto& [name, value] : fields) {
        appendHeaderField(out, name, value);
    }
    out += "\r\n";
    appendSerializedBody(out);
}

std::string MimePart::serializedBody() const {
    std::string out;
    appendSerializedBody(out);
    return out;
}

void MimePart::appendSerializedBody(std::string& out) const {
    if (!isMultipart()) {
        out += body;
        return;
    }
    // Cleaned as the Content-Type parameter is, so the delimiters match it.
    const std::string delimiter = "--" + headerSafeText(boundary);
    for (const auto& part : parts) {
        out += delimiter;
        out += "\r\n";
        part.appendSerialized(out);
        out += "\r\n";
    }
    out += delimiter;
    out += "--\r\n";
}

} // namespace ostrel::mime
