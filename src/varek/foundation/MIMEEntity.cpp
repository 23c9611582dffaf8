#include "varek/foundation/MIMEEntity.h"

#include "ostrel/mime/MimeFields.h"
#include "ostrel/mime/QuotedPrintable.h"
#include "varek/foundation/UnicodeText.h"

namespace varek::foundation {

namespace {

constexpr std::size_t maximumLineBytes = 998;

bool hasOverlongLine(std::string_view crlfText) {
    std::size_t start = 0;
    while (start <= crlfText.size()) {
        auto end = crlfText.find('\n', start);
        if (end == std::string_view::npos) {
            end = crlfText.size();
        }
        std::size_t length = end - start;
        if (end < crlfText.size() && length > 0 && crlfText[end - 1] == '\r') {
            --length;
        }
        if (length > maximumLineBytes) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

MIMEEntity wrapper(std::vector<MIMEEntity> parts, std::string contentType) {
    MIMEEntity entity;
    entity.boundary = makeMIMEBoundary();
    entity.contentType = std::move(contentType) + "; " + ostrel::mime::quotedParameter("boundary", *entity.boundary);
    entity.parts = std::move(parts);
    return entity;
}

} // namespace

// The writing itself lives in the protocol library, so that the messages
// the application builds and the ones the library writes share one set of
// rules for line ends, encodings, fields and parameters.
std::string normalizedCRLF(std::string_view text) { return ostrel::mime::normalizedCRLF(text); }

std::string quotedPrintableEncoded(std::string_view text) { return ostrel::mime::quotedPrintableEncoded(text); }

MIMEEntity MIMEEntity::textPart(std::string_view text, bool isHTML, bool allowsEightBit) {
    MIMEEntity entity;
    entity.contentType = isHTML ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
    std::string normalized = normalizedCRLF(text);
    bool quotedPrintable = hasOverlongLine(normalized);
    if (!quotedPrintable) {
        bool control = false;
        bool nonASCII = false;
        for (const char c : normalized) {
            const auto byte = static_cast<unsigned char>(c);
            control = control || (byte < 32 && byte != '\t' && byte != '\n' && byte != '\r');
            nonASCII = nonASCII || byte > 127;
        }
        if (allowsEightBit && !control) {
            entity.contentTransferEncoding = nonASCII ? "8bit" : "7bit";
        } else if (control || nonASCII) {
            quotedPrintable = true;
        } else {
            entity.contentTransferEncoding = "7bit";
        }
    }
    if (quotedPrintable) {
        entity.contentTransferEncoding = "quoted-printable";
        entity.body = quotedPrintableEncoded(normalized);
    } else {
        entity.body = std::move(normalized);
    }
    return entity;
}

MIMEEntity MIMEEntity::multipartSigned(std::vector<MIMEEntity> parts, std::string_view protocol,
                                       std::string_view micalg) {
    return wrapper(std::move(parts), "multipart/signed; " + ostrel::mime::quotedParameter("protocol", protocol) + "; " +
                                         ostrel::mime::quotedParameter("micalg", micalg));
}

MIMEEntity MIMEEntity::multipartEncrypted(std::vector<MIMEEntity> parts, std::string_view protocol) {
    return wrapper(std::move(parts), "multipart/encrypted; " + ostrel::mime::quotedParameter("protocol", protocol));
}

std::string MIMEEntity::contentTypeWithBoundary(const MIMEEntity& entity) {
    if (entity.isMultipart() && entity.boundary && entity.contentType.find("boundary=") == std::string::npos) {
        return entity.contentType + "; " + ostrel::mime::quotedParameter("boundary", *entity.boundary);
    }
    return entity.contentType;
}

std::string MIMEEntity::serialize(const MIMEEntity& entity) {
    // Values may come from the user's files or from received mail: the
    // field writer keeps every one of them inside its own field.
    std::string out;
    ostrel::mime::appendHeaderField(out, "Content-Type", contentTypeWithBoundary(entity));
    if (entity.contentTransferEncoding) {
        ostrel::mime::appendHeaderField(out, "Content-Transfer-Encoding", *entity.contentTransferEncoding);
    }
    if (entity.contentDisposition) {
        ostrel::mime::appendHeaderField(out, "Content-Disposition", *entity.contentDisposition);
    }
    if (entity.contentId) {
        ostrel::mime::appendHeaderField(out, "Content-ID", "<" + *entity.contentId + ">");
    }
    for (const auto& [name, value] : entity.headers) {
        ostrel::mime::appendHeaderField(out, name, value);
    }
    out += "\r\n";
    out += serializedBody(entity);
    return out;
}

std::string MIMEEntity::serializedBody(const MIMEEntity& entity) {
    if (!entity.isMultipart()) {
        return entity.body.value_or(std::string());
    }
    // The system never builds a multipart entity without a boundary; should a
    // caller do so, a fresh one still keeps the parts apart.
    // Cleaned as the Content-Type parameter is, so the delimiters match it.
    const std::string boundary = ostrel::mime::headerSafeText(entity.boundary.value_or(makeMIMEBoundary()));
    std::string out;
    for (const auto& part : entity.parts) {
        out += "--" + boundary + "\r\n";
        out += serialize(part);
        if (!out.ends_with("\r\n")) {
            out += "\r\n";
        }
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

std::string makeMIMEBoundary() {
    std::string boundary = "----=_Part_";
    for (const char c : ostrel::mime::randomUUIDString()) {
        if (c != '-') {
            boundary.push_back(c);
        }
    }
    return boundary;
}

std::string ensureTrailingCRLF(std::string bytes) {
    if (!bytes.ends_with("\r\n")) {
        bytes += "\r\n";
    }
    return bytes;
}

std::string stringFromTextData(std::string_view bytes) { return repairedUTF8(bytes); }

} // namespace varek::foundation
