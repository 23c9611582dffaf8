#include "varek/services/imap/IMAPMessageHeaderBuilder.h"
#include "ostrel/text/Unicode.h"

namespace varek::services {

namespace {

using ostrel::imap::Flag;
using ostrel::imap::MessagePart;
namespace text = ostrel::text;

constexpr std::size_t snippetLength = 200;
constexpr std::string_view pgpMessage = "-----BEGIN PGP MESSAGE-----";
constexpr std::string_view pgpSignedMessage = "-----BEGIN PGP SIGNED MESSAGE-----";
constexpr std::string_view pgpSignature = "-----BEGIN PGP SIGNATURE-----";

int flagBits(const std::vector<Flag>& flags) {
    int bits = 0;
    for (const auto& flag : flags) {
        switch (flag.kind()) {
        case Flag::Kind::seen: bits |= IMAPMessageFlags::seen; break;
        case Flag::Kind::answered: bits |= IMAPMessageFlags::answered; break;
        case Flag::Kind::flagged: bits |= IMAPMessageFlags::flagged; break;
        case Flag::Kind::deleted: bits |= IMAPMessageFlags::deleted; break;
        case Flag::Kind::draft: bits |= IMAPMessageFlags::draft; break;
        case Flag::Kind::custom: break;
        }
    }
    return bits;
}

std::string plainTextSnippet(const std::string& body) {
    if (body.find(pgpMessage) != std::string::npos) return "PGP encrypted";
    if (const auto marker = body.find(pgpSignedMessage); marker != std::string::npos) {
        if (const auto blank = body.find("\n\n", marker); blank != std::string::npos) {
            const auto start = blank + 2;
            const auto signature = body.find(pgpSignature, start);
            const std::string_view signedText =
                signature == std::string::npos
                    ? std::string_view(body).substr(start)
                    : text::trimWhitespaceAndNewlines(std::string_view(body).substr(start, signature - start));
            return text::graphemePrefix(signedText, snippetLength);
        }
    }
    return text::graphemePrefix(body, snippetLength);
}

} // namespace

std::string messageSnippet(const std::vector<MessagePart>& parts) {
    for (const auto& part : parts) {
        const auto type = text::lowercased(part.contentType);
        if (type.find("application/pgp-encrypted") != std::string::npos ||
            type.find("multipart/encrypted") != std::string::npos) {
            return "PGP encrypted";
        }
        if (type.find("application/pkcs7-mime") != std::string::npos ||
            type.find("application/x-pkcs7-mime") != std::string::npos) {
            return "S/MIME encrypted";
        }
    }
    for (const auto& part : parts) {
        if (!part.contentType.starts_with("text/plain") || !part.data) continue;
        return plainTextSnippet(text::isValidUTF8(*part.data) ? *part.data : std::string());
    }
    return {};
}

bool hasAttachments(const std::vector<MessagePart>& parts) {
    for (const auto& part : parts) {
        const bool attachment = part.disposition && text::equalsIgnoringASCIICase(*part.disposition, "attachment");
        const bool namedNotInline =
            part.filename && (!part.disposition || !text::equalsIgnoringASCIICase(*part.disposition, "inline"));
        if (attachment || namedNotInline) return true;
    }
    return false;
}

IMAPMessageHeader makeMessageHeader(const ostrel::imap::MessageInfo& info) {
    IMAPMessageHeader header;
    header.uid = info.uid ? info.uid->value : 0;
    header.messageId = info.messageId;
    header.subject = info.subject.value_or("(No Subject)");
    header.fromAddress = info.from.value_or("");
    header.toAddresses = info.to;
    header.ccAddresses = info.cc;
    header.bccAddresses = info.bcc;
    header.date = info.date.value_or(std::chrono::system_clock::time_point{});
    header.flags.rawValue = flagBits(info.flags);
    header.hasAttachments = hasAttachments(info.parts);
    header.snippet = messageSnippet(info.parts);
    if (info.additionalFields) header.headers = *info.additionalFields;
    header.inReplyTo = caseInsensitiveHeaderValue("In-Reply-To", header.headers);
    header.references = parseReferenceIDs(caseInsensitiveHeaderValue("References", header.headers));
    header.identityHeadersNeedReview = info.headerSectionWasTruncated;
    return header;
}

} // namespace varek::services
