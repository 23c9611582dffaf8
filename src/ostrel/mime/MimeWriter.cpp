#include "ostrel/mime/MimeWriter.h"

#include "ostrel/mime/Base64.h"
#include "ostrel/mime/HeaderEncoding.h"
#include "ostrel/mime/QuotedPrintable.h"

#include <openssl/rand.h>

#include <array>
#include <random>

namespace ostrel::mime {

namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view fallbackDomain = "ostrel.local";

std::string randomUUIDString() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::random_device device;
        for (auto& byte : bytes) {
            byte = static_cast<unsigned char>(device());
        }
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

// Type and Content-ID come from the user's files or from a received message
// being forwarded; a control character there could end the field and start
// a header or a part of its own.
std::string withoutControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte != 127) {
            out += c;
        }
    }
    return out;
}

std::string joinedHeaderValues(const std::vector<EmailAddress>& addresses) {
    std::string out;
    for (const auto& address : addresses) {
        if (!out.empty()) {
            out += ", ";
        }
        out += address.headerValue();
    }
    return out;
}

void appendFoldedField(std::string& out, std::string_view line) {
    out += foldHeaderLine(line, 78);
    out += crlf;
}

struct Boundaries {
    std::string mixed = "Kestrix-Boundary-" + randomUUIDString();
    std::string alternative = "Kestrix-Alt-Boundary-" + randomUUIDString();
    std::string related = "Kestrix-Related-Boundary-" + randomUUIDString();
};

class Writer {
public:
    Writer(std::string& out, const Boundaries& boundaries, std::string_view transferEncoding)
        : out_(out), boundaries_(boundaries), transferEncoding_(transferEncoding) {}

    void multipartHeader(std::string_view kind, std::string_view boundary, bool topLevel) {
        out_ += "Content-Type: multipart/";
        out_ += kind;
        out_ += "; boundary=\"";
        out_ += boundary;
        out_ += "\"\r\n\r\n";
        if (topLevel) {
            out_ += "This is a multi-part message in MIME format.\r\n\r\n";
        }
    }

    void delimiter(std::string_view boundary) {
        out_ += "--";
        out_ += boundary;
        out_ += crlf;
    }

    void closingDelimiter(std::string_view boundary, bool nested) {
        out_ += "--";
        out_ += boundary;
        out_ += "--\r\n";
        if (nested) {
            out_ += crlf;
        }
    }

    void bodyFields(std::string_view type) {
        out_ += "Content-Type: ";
        out_ += type;
        out_ += "; charset=UTF-8\r\nContent-Transfer-Encoding: ";
        out_ += transferEncoding_;
        out_ += "\r\n\r\n";
    }

    void bodyPart(std::string_view type, std::string_view body) {
        bodyFields(type);
        out_ += body;
        out_ += "\r\n\r\n";
    }

    void alternativeBlock(std::string_view text, std::string_view html, bool topLevel) {
        multipartHeader("alternative", boundaries_.alternative, topLevel);
        delimiter(boundaries_.alternative);
        bodyPart("text/plain", text);
        delimiter(boundaries_.alternative);
        bodyPart("text/html", html);
        closingDelimiter(boundaries_.alternative, !topLevel);
    }

    void inlinePart(const Attachment& attachment) {
        const auto parameter = filenameParameter(attachment.filename);
        delimiter(boundaries_.related);
        out_ += "Content-Type: ";
        out_ += withoutControlCharacters(attachment.mimeType);
        out_ += "; ";
        out_ += parameter;
        out_ += "\r\nContent-Transfer-Encoding: base64\r\n";
        if (attachment.contentID) {
            out_ += "Content-ID: <";
            out_ += withoutControlCharacters(*attachment.contentID);
            out_ += ">\r\n";
        }
        out_ += "Content-Disposition: inline; ";
        out_ += parameter;
        out_ += "\r\n\r\n";
        appendBase64Lines(out_, attachment.data);
        out_ += "\r\n\r\n";
    }

    void relatedBlock(std::string_view text, std::string_view html, const std::vector<const Attachment*>& inlineParts,
                      bool topLevel) {
        multipartHeader("related", boundaries_.related, topLevel);
        delimiter(boundaries_.related);
        alternativeBlock(text, html, false);
        for (const auto* attachment : inlineParts) {
            inlinePart(*attachment);
        }
        closingDelimiter(boundaries_.related, !topLevel);
    }

    void regularPart(const Attachment& attachment) {
        delimiter(boundaries_.mixed);
        out_ += "Content-Type: ";
        out_ += withoutControlCharacters(attachment.mimeType);
        out_ += "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; ";
        out_ += filenameParameter(attachment.filename);
        out_ += "\r\n\r\n";
        appendBase64Lines(out_, attachment.data);
        out_ += "\r\n\r\n";
    }

private:
    std::string& out_;
    const Boundaries& boundaries_;
    std::string_view transferEncoding_;
};

} // namespace

std::string makeMessageID(std::string_view senderAddress) {
    std::string_view domain;
    std::size_t start = 0;
    while (start <= senderAddress.size()) {
        auto end = senderAddress.find('@', start);
        if (end == std::string_view::npos) {
            end = senderAddress.size();
        }
        if (end > start) {
            domain = senderAddress.substr(start, end - start);
        }
        start = end + 1;
    }
    if (domain.empty()) {
        domain = fallbackDomain;
    }
    std::string id;
    id.reserve(domain.size() + 39);
    id += '<';
    id += randomUUIDString();
    id += '@';
    id += domain;
    id += '>';
    return id;
}

bool isSafeFor8BitTransfer(std::string_view text) {
    constexpr std::size_t maximumLine = 998;
    std::size_t lineLength = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 32 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 127) {
            return false;
        }
        // Line ends: LF, CR, and the UTF-8 forms of U+0085, U+2028, U+2029.
        std::size_t breakLength = 0;
        if (byte == '\n' || byte == '\r') {
            breakLength = 1;
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            breakLength = 2;
        } else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            breakLength = 3;
        }
        if (breakLength > 0) {
            lineLength = 0;
            i += breakLength - 1;
            continue;
        }
        if (++lineLength > maximumLine) {
            return false;
        }
    }
    return true;
}

std::string headerSection(const Email& email, MailTime date) {
    std::string out;
    appendFoldedField(out, "From: " + email.sender.headerValue());
    if (!email.recipients.empty()) {
        appendFoldedField(out, "To: " + joinedHeaderValues(email.recipients));
    }
    if (!email.ccRecipients.empty()) {
        appendFoldedField(out, "Cc: " + joinedHeaderValues(email.ccRecipients));
    }
    appendFoldedField(out, "Subject: " + encodeHeaderText(lineBreaksAsSpaces(email.subject)));
    out += "Date: " + mimeDateString(date) + "\r\n";
    out += "Message-ID: " + makeMessageID(email.sender.address) + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    return out;
}

std::string constructContent(const Email& email, bool use8BitMIME) {
    const Boundaries boundaries;
    const bool eightBit = use8BitMIME && isSafeFor8BitTransfer(email.textBody) &&
                          (!email.htmlBody || isSafeFor8BitTransfer(*email.htmlBody));
    const std::string_view transferEncoding = eightBit ? "8bit" : "quoted-printable";
    std::string encodedText;
    std::string encodedHtml;
    if (!eightBit) {
        encodedText = quotedPrintableEncoded(email.textBody);
        if (email.htmlBody) {
            encodedHtml = quotedPrintableEncoded(*email.htmlBody);
        }
    }
    const std::string_view text = eightBit ? std::string_view(email.textBody) : encodedText;
    const std::string_view html = !email.htmlBody ? std::string_view() : eightBit ? std::string_view(*email.htmlBody)
                                                                                   : std::string_view(encodedHtml);

    // Pointers, not copies: attachment data may run to megabytes.
    std::vector<const Attachment*> inlineParts;
    std::vector<const Attachment*> regularParts;
    if (email.attachments) {
        for (const auto& attachment : *email.attachments) {
            (email.htmlBody && attachment.isInline ? inlineParts : regularParts).push_back(&attachment);
        }
    }

    std::string out = headerSection(email, std::chrono::system_clock::now());
    std::size_t attachmentBytes = 0;
    for (const auto* parts : {&inlineParts, &regularParts}) {
        for (const auto* attachment : *parts) {
            attachmentBytes += attachment->data.size() / 57 * 78 + 80;
        }
    }
    out.reserve(out.size() + text.size() + html.size() + attachmentBytes + 2048);

    Writer writer(out, boundaries, transferEncoding);
    if (regularParts.empty()) {
        if (!email.htmlBody) {
            writer.bodyFields("text/plain");
            out += text;
        } else if (inlineParts.empty()) {
            writer.alternativeBlock(text, html, true);
        } else {
            writer.relatedBlock(text, html, inlineParts, true);
        }
        return out;
    }
    writer.multipartHeader("mixed", boundaries.mixed, true);
    writer.delimiter(boundaries.mixed);
    if (!email.htmlBody) {
        writer.bodyPart("text/plain", text);
    } else if (inlineParts.empty()) {
        writer.alternativeBlock(text, html, false);
    } else {
        writer.relatedBlock(text, html, inlineParts, false);
    }
    for (const auto* attachment : regularParts) {
        writer.regularPart(*attachment);
    }
    writer.closingDelimiter(boundaries.mixed, false);
    return out;
}

} // namespace ostrel::mime
