#include "ostrel/mime/MimeWriter.h"

#include "ostrel/mime/HeaderEncoding.h"
#include "ostrel/mime/MimeFields.h"
#include "ostrel/mime/MimePart.h"
#include "ostrel/mime/QuotedPrintable.h"

namespace ostrel::mime {

namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view fallbackDomain = "ostrel.local";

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

// From, To, Cc and Subject are folded where a line passes 78 octets.
constexpr std::size_t addressFoldLimit = 78;

// The domain of a Message-ID must be a dot-atom of ASCII: anything else
// from the sender's address (white space, brackets, control characters,
// non-ASCII) would break the field or the reader's threading.
bool isMessageIDDomain(std::string_view domain) {
    constexpr std::size_t longestDomain = 253;
    if (domain.empty() || domain.size() > longestDomain || domain.front() == '.' || domain.back() == '.' ||
        domain.find("..") != std::string_view::npos) {
        return false;
    }
    static constexpr std::string_view atextSpecials = "!#$%&'*+-/=?^_`{|}~.";
    for (const char c : domain) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && atextSpecials.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

struct Boundaries {
    std::string mixed = makeBoundary();
    std::string alternative = "Kestrix-Alt-Boundary-" + randomUUIDString();
    std::string related = "Kestrix-Related-Boundary-" + randomUUIDString();
};

class Writer {
public:
    Writer(std::string& out, const Boundaries& boundaries, std::string_view transferEncoding)
        : out_(out), boundaries_(boundaries), transferEncoding_(transferEncoding) {}

    void multipartHeader(std::string_view kind, std::string_view boundary, bool topLevel) {
        appendHeaderField(out_, "Content-Type",
                          "multipart/" + std::string(kind) + "; " + quotedParameter("boundary", boundary));
        out_ += crlf;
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
        appendHeaderField(out_, "Content-Type", std::string(type) + "; charset=UTF-8");
        appendHeaderField(out_, "Content-Transfer-Encoding", transferEncoding_);
        out_ += crlf;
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
        delimiter(boundaries_.related);
        MimePart::attachment(attachment, true).appendSerialized(out_);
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
        MimePart::attachment(attachment, false).appendSerialized(out_);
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
    if (!isMessageIDDomain(domain)) {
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
        // Only CR and LF end a line on the wire; U+2028 and its kin are
        // bytes inside a line there, however an editor shows them.
        if (byte == '\n' || byte == '\r') {
            lineLength = 0;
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
    appendHeaderField(out, "From", email.sender.headerValue(), addressFoldLimit);
    if (!email.recipients.empty()) {
        appendHeaderField(out, "To", joinedHeaderValues(email.recipients), addressFoldLimit);
    }
    if (!email.ccRecipients.empty()) {
        appendHeaderField(out, "Cc", joinedHeaderValues(email.ccRecipients), addressFoldLimit);
    }
    appendHeaderField(out, "Subject", encodeHeaderText(headerSafeText(email.subject)), addressFoldLimit);
    appendHeaderField(out, "Date", mimeDateString(date));
    appendHeaderField(out, "Message-ID", makeMessageID(email.sender.address));
    out += "MIME-Version: 1.0\r\n";
    return out;
}

std::string constructContent(const Email& email, bool use8BitMIME) {
    const Boundaries boundaries;
    const bool eightBit = use8BitMIME && isSafeFor8BitTransfer(email.textBody) &&
                          (!email.htmlBody || isSafeFor8BitTransfer(*email.htmlBody));
    const std::string_view transferEncoding = eightBit ? "8bit" : "quoted-printable";
    // A bare CR or LF is not a line end on the wire, and servers read it
    // differently: an 8bit body goes out with CRLF only (quoted-printable
    // writes CRLF for every break already).
    const std::string text = eightBit ? normalizedCRLF(email.textBody) : quotedPrintableEncoded(email.textBody);
    std::string html;
    if (email.htmlBody) {
        html = eightBit ? normalizedCRLF(*email.htmlBody) : quotedPrintableEncoded(*email.htmlBody);
    }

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

std::string constructContent(const Email& email, const MimePart& body) {
    std::string out = headerSection(email, std::chrono::system_clock::now());
    body.appendSerialized(out);
    return out;
}

} // namespace ostrel::mime
