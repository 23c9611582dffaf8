#include "varek/foundation/MIMEEntity.h"
#include "varek/foundation/Hex.h"

#include "varek/foundation/SecureRandom.h"
#include "varek/foundation/UnicodeText.h"

#include <random>

namespace varek::foundation {

namespace {

constexpr std::size_t maximumLineBytes = 998;
constexpr std::size_t quotedPrintableLineLimit = 76;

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

std::string quotedParameter(std::string_view value) {
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted.push_back('"');
    quoted.append(value);
    quoted.push_back('"');
    return quoted;
}

MIMEEntity wrapper(std::vector<MIMEEntity> parts, std::string contentType) {
    MIMEEntity entity;
    entity.boundary = makeMIMEBoundary();
    entity.contentType = std::move(contentType) + "; boundary=" + quotedParameter(*entity.boundary);
    entity.parts = std::move(parts);
    return entity;
}

} // namespace

std::string normalizedCRLF(std::string_view text) {
    std::string result;
    result.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            result += "\r\n";
        } else if (c == '\n') {
            result += "\r\n";
        } else {
            result.push_back(c);
        }
    }
    return result;
}

std::string quotedPrintableEncoded(std::string_view text) {
    const std::string data = normalizedCRLF(text);
    std::string out;
    out.reserve(data.size() + data.size() / 4);
    std::size_t lineLength = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
            out += "\r\n";
            lineLength = 0;
            ++i;
            continue;
        }
        const bool last = i + 1 == data.size();
        const bool beforeLineEnd = i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n';
        const bool literal = (byte >= 33 && byte <= 126 && byte != '=') ||
                             ((byte == ' ' || byte == '\t') && !last && !beforeLineEnd);
        const std::size_t tokenLength = literal ? 1 : 3;
        if (lineLength + tokenLength >= quotedPrintableLineLimit) {
            out += "=\r\n";
            lineLength = 0;
        }
        if (literal) {
            out.push_back(static_cast<char>(byte));
        } else {
            out.push_back('=');
            hex::append(out, byte, hex::upperDigits);
        }
        lineLength += tokenLength;
    }
    return out;
}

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

MIMEEntity MIMEEntity::multipartSigned(std::vector<MIMEEntity> parts, std::string_view protocol, std::string_view micalg) {
    return wrapper(std::move(parts),
                   "multipart/signed; protocol=" + quotedParameter(protocol) + "; micalg=" + quotedParameter(micalg));
}

MIMEEntity MIMEEntity::multipartEncrypted(std::vector<MIMEEntity> parts, std::string_view protocol) {
    return wrapper(std::move(parts), "multipart/encrypted; protocol=" + quotedParameter(protocol));
}

std::string MIMEEntity::contentTypeWithBoundary(const MIMEEntity& entity) {
    if (entity.isMultipart() && entity.boundary && entity.contentType.find("boundary=") == std::string::npos) {
        return entity.contentType + "; boundary=" + quotedParameter(*entity.boundary);
    }
    return entity.contentType;
}

std::string MIMEEntity::serialize(const MIMEEntity& entity) {
    std::string out = "Content-Type: " + contentTypeWithBoundary(entity) + "\r\n";
    if (entity.contentTransferEncoding) {
        out += "Content-Transfer-Encoding: " + *entity.contentTransferEncoding + "\r\n";
    }
    if (entity.contentDisposition) {
        out += "Content-Disposition: " + *entity.contentDisposition + "\r\n";
    }
    if (entity.contentId) {
        out += "Content-ID: <" + *entity.contentId + ">\r\n";
    }
    for (const auto& [name, value] : entity.headers) {
        out += name + ": " + value + "\r\n";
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
    const std::string boundary = entity.boundary.value_or(makeMIMEBoundary());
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
    std::string uuid;
    try {
        uuid = SecureRandom::uuidText();
    } catch (const SecureRandomError&) {
        // A boundary only has to be unlikely to occur in the parts; it is no
        // secret, so a weaker source keeps the builder from failing.
        std::random_device device;
        for (int i = 0; i < 32; ++i) {
            uuid.push_back(hex::upperDigits[device() & 0x0F]);
        }
        uuid[12] = '4';
    }
    std::string boundary = "----=_Part_";
    for (const char c : uuid) {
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

std::string stringFromTextData(std::string_view bytes) {
    return repairedUTF8(bytes);
}

} // namespace varek::foundation
