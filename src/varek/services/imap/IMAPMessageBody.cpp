#include "varek/services/imap/IMAPMessageBody.h"

#include "ostrel/mime/Charset.h"
#include "ostrel/text/Unicode.h"
#include "varek/foundation/MIMEContentType.h"
#include "varek/foundation/VarekError.h"

#include <algorithm>
#include <array>
#include <utility>

namespace varek::services::messagebody {

using foundation::VarekError;
using ostrel::imap::MessagePart;
using ostrel::mime::TextEncoding;
using ostrel::text::toLowerASCII;
using ostrel::text::trimWhitespaceAndNewlines;

namespace {

std::string mediaType(const MessagePart& part) { return foundation::parseMIMEContentType(part.contentType).mediaType; }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool hasName(const std::optional<std::string>& name) { return name && !trimWhitespaceAndNewlines(*name).empty(); }

// The names the decoder trusts as declared.
std::optional<TextEncoding> tableEncoding(const std::string& name) {
    static const std::array<std::pair<std::string_view, std::string_view>, 18> table{{
        {"utf-8", "UTF-8"},
        {"utf8", "UTF-8"},
        {"iso-8859-1", "ISO-8859-1"},
        {"iso8859-1", "ISO-8859-1"},
        {"latin1", "ISO-8859-1"},
        {"iso-8859-2", "ISO-8859-2"},
        {"iso8859-2", "ISO-8859-2"},
        {"latin2", "ISO-8859-2"},
        {"us-ascii", "US-ASCII"},
        {"ascii", "US-ASCII"},
        {"windows-1252", "windows-1252"},
        {"cp1252", "windows-1252"},
        {"utf-16", "UTF-16"},
        {"utf16", "UTF-16"},
        {"utf-16be", "UTF-16BE"},
        {"utf16be", "UTF-16BE"},
        {"utf-16le", "UTF-16LE"},
        {"utf16le", "UTF-16LE"},
    }};
    for (const auto& [label, converter] : table) {
        if (label == name) return TextEncoding::named(converter);
    }
    return std::nullopt;
}

bool isASCII(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Any other label ICU knows (ISO-2022-JP, GB18030, the windows-125x
// pages, KOI8-R...). Bytes that are valid UTF-8 and not plain ASCII are
// taken as UTF-8 first, since a mislabelled UTF-8 body is the common
// case; pure ASCII goes to the named converter, because the 7-bit sets
// (ISO-2022-JP) look like ASCII and only it can read them.
std::optional<std::string> decodeOtherLabel(std::string_view bytes, const std::string& name) {
    const auto encoding = ostrel::mime::encodingForCharset(name);
    if (!encoding) return std::nullopt;
    if (!isASCII(bytes) && ostrel::text::isValidUTF8(bytes)) return std::string(bytes);
    return encoding->decode(bytes);
}

std::string firstCharacters(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return text.substr(0, at);
}

std::optional<std::string> utf8Text(std::string bytes) {
    if (!ostrel::text::isValidUTF8(bytes)) return std::nullopt;
    return bytes;
}

} // namespace

MIMEPartRole classifyPart(const MessagePart& part) {
    const auto type = mediaType(part);
    if (startsWith(type, "multipart/")) return MIMEPartRole::multipart;
    if (part.disposition) {
        const std::string_view disposition(*part.disposition);
        const auto first = trimWhitespaceAndNewlines(disposition.substr(0, disposition.find(';')));
        if (toLowerASCII(first) == "attachment") return MIMEPartRole::attachment;
    }
    if (hasName(part.filename)) return MIMEPartRole::attachment;
    if (type == "text/plain") return MIMEPartRole::plainText;
    if (type == "text/html") return MIMEPartRole::html;
    return MIMEPartRole::attachment;
}

bool hasPGPEncryptedPart(const std::vector<MessagePart>& parts) {
    for (const auto& part : parts) {
        if (toLowerASCII(part.contentType).find("application/pgp-encrypted") != std::string::npos) return true;
    }
    return false;
}

bool isFetchable(const MessagePart& part, bool pgpEncrypted) {
    const auto role = classifyPart(part);
    if (role == MIMEPartRole::plainText || role == MIMEPartRole::html) return true;
    const auto type = mediaType(part);
    if (startsWith(type, "application/pgp-encrypted") || startsWith(type, "application/pgp-signature")) return true;
    if (cryptodetection::isSMIMEPayloadType(type) || cryptodetection::isSMIMESignatureType(type)) return true;
    return pgpEncrypted && startsWith(type, "application/octet-stream");
}

std::optional<std::string> charsetParameter(std::string_view contentType) {
    const auto lowered = toLowerASCII(contentType);
    std::string_view rest(lowered);
    while (true) {
        const auto cut = rest.find(';');
        auto piece = rest.substr(0, cut);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix(1);
        if (startsWith(piece, "charset=")) {
            piece.remove_prefix(8);
            while (!piece.empty() && (piece.front() == '"' || piece.front() == '\''))
                piece.remove_prefix(1);
            while (!piece.empty() && (piece.back() == '"' || piece.back() == '\''))
                piece.remove_suffix(1);
            return std::string(piece);
        }
        if (cut == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(cut + 1);
    }
}

std::optional<std::string> decodeText(std::string_view bytes, const std::optional<std::string>& charset) {
    if (charset) {
        if (auto encoding = tableEncoding(*charset)) {
            if (auto text = encoding->decode(bytes)) return text;
        } else if (auto text = decodeOtherLabel(bytes, *charset)) {
            return text;
        }
    }
    for (const auto& fallback : {TextEncoding::utf8(), TextEncoding::isoLatin1(), TextEncoding::ascii()}) {
        if (auto text = fallback.decode(bytes)) return text;
    }
    return std::nullopt;
}

std::optional<std::string> bodyText(const MessagePart& part) {
    if (!part.data) return std::nullopt;
    auto decoded = part.decodedData(*part.data);
    // The transfer decoder hands quoted-printable back as text already read
    // in the declared charset; reading it in that charset a second time
    // would garble every character outside ASCII.
    if (part.encoding && toLowerASCII(*part.encoding) == "quoted-printable" && decoded != *part.data &&
        ostrel::text::isValidUTF8(decoded)) {
        return decoded;
    }
    return decodeText(decoded, charsetParameter(part.contentType));
}

void checkSizeLimit(std::size_t byteCount, std::int64_t limit, std::string_view label) {
    if (byteCount > static_cast<std::uint64_t>(limit)) {
        throw VarekError(VarekError::Domain::imap, VarekError::Code::fetchFailed,
                         std::string(label) + " exceeds size limit");
    }
}

IMAPAttachmentInfo attachmentInfo(const MessagePart& part) {
    IMAPAttachmentInfo info;
    info.filename = hasName(part.filename) ? *part.filename
                                           : firstCharacters(part.suggestedFilename(), generatedAttachmentNameLimit);
    info.mimeType = part.contentType;
    // The structure grammar always carries a size; the reader keeps a
    // negative one as 0.
    info.size = std::max<std::int64_t>(part.encodedSize, 0);
    info.partId = part.sectionText();
    info.contentId = part.contentId;
    return info;
}

std::vector<MIMEPartInfo> makeMIMEPartInfos(const std::vector<MessagePart>& parts) {
    std::vector<MIMEPartInfo> infos;
    infos.reserve(parts.size());
    for (const auto& part : parts) {
        MIMEPartInfo info;
        info.contentType = part.contentType;
        info.filename = part.filename;
        if (part.data) {
            info.data = part.decodedData(*part.data);
            info.content = utf8Text(*info.data);
            info.rawContent = info.content;
        }
        info.isTextPart = startsWith(toLowerASCII(part.contentType), "text/");
        infos.push_back(std::move(info));
    }
    return infos;
}

PGPMIMEContent extractPGPMIMEContent(const std::vector<MessagePart>& parts, const DetectionResult& detection) {
    PGPMIMEContent found;
    for (const auto& part : parts) {
        if (!part.data) continue;
        const auto value = toLowerASCII(part.contentType);
        const auto text = utf8Text(part.decodedData(*part.data));
        if (!text) continue;
        if (startsWith(value, "application/octet-stream") &&
            text->find("-----BEGIN PGP MESSAGE-----") != std::string::npos) {
            found.pgpMessage = *text;
        }
        if (startsWith(value, "application/pgp-signature") &&
            text->find("-----BEGIN PGP SIGNATURE-----") != std::string::npos) {
            found.detachedSignature = *text;
        }
        if (detection.isSigned && !found.signedContent &&
            value.find("application/pgp-signature") == std::string::npos &&
            (startsWith(value, "text/") || startsWith(value, "multipart/"))) {
            found.signedContent = *text;
        }
    }
    return found;
}

void applyDetection(IMAPMessageBody& body, const std::vector<MessagePart>& parts) {
    using model::CryptoProtocol;
    using model::EncryptionFormat;
    using model::SignatureFormat;
    const std::optional<std::string> contentType =
        parts.empty() ? std::nullopt : std::optional<std::string>(parts.front().contentType);
    const auto infos = makeMIMEPartInfos(parts);
    body.smimeData = cryptodetection::firstSMIMEPayloadData(infos);

    DetectionResult result;
    cryptodetection::detectPGPMIME(contentType, infos, result);
    if (result.encryptionFormat == EncryptionFormat::none && result.signatureFormat == SignatureFormat::none) {
        cryptodetection::detectInlinePGP(body.textBody, body.htmlBody, result);
    }
    cryptodetection::detectFromParts(infos, result);

    auto extracted = extractPGPMIMEContent(parts, result);
    body.isEncrypted = result.isEncrypted;
    body.isSigned = result.isSigned;
    body.isPGPMIME = result.encryptionFormat == EncryptionFormat::pgpMIME ||
                     result.signatureFormat == SignatureFormat::pgpMIMEDetached;
    body.isInlinePGP = result.encryptionFormat == EncryptionFormat::pgpInline ||
                       result.signatureFormat == SignatureFormat::pgpClearSigned ||
                       result.signatureFormat == SignatureFormat::pgpOpaque;
    body.isSMIME = result.encryptionProtocol == CryptoProtocol::smime ||
                   result.signatureProtocol == CryptoProtocol::smime || body.smimeData.has_value();
    body.pgpArmoredBlock = extracted.pgpMessage ? std::move(extracted.pgpMessage) : result.pgpArmoredBlock;
    body.detachedSignature =
        extracted.detachedSignature ? std::move(extracted.detachedSignature) : result.signatureData;
    body.signedContent = extracted.signedContent ? std::move(extracted.signedContent) : result.signedContent;
    body.detectionResult = std::move(result);
}

} // namespace varek::services::messagebody
