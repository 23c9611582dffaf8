#include "varek/services/imap/IMAPCryptoDetection.h"

#include "varek/foundation/MIMEContentType.h"

#include <regex>
#include <string_view>

namespace varek::services::cryptodetection {

using model::CryptoProtocol;
using model::EncryptionFormat;
using model::SignatureFormat;

namespace {

constexpr std::string_view pgpMessageBegin = "-----BEGIN PGP MESSAGE-----";
constexpr std::string_view pgpMessageEnd = "-----END PGP MESSAGE-----";
constexpr std::string_view clearSignedBegin = "-----BEGIN PGP SIGNED MESSAGE-----";
constexpr std::string_view signatureBegin = "-----BEGIN PGP SIGNATURE-----";
constexpr std::string_view signatureEnd = "-----END PGP SIGNATURE-----";

std::string parameter(const foundation::MIMEContentType& type, const std::string& name) {
    const auto found = type.parameters.find(name);
    return found == type.parameters.end() ? std::string() : found->second;
}

std::string lower(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// From `begin` through the end marker; up to the end of the text when the
// end marker is missing, so a cut block is still seen as a block.
std::optional<std::string> armoredBlock(const std::string& text, std::string_view begin, std::string_view end) {
    const auto start = text.find(begin);
    if (start == std::string::npos) return std::nullopt;
    const auto stop = text.find(end, start);
    return text.substr(start, stop == std::string::npos ? std::string::npos : stop + end.size() - start);
}

void markEncrypted(DetectionResult& result, EncryptionFormat format, CryptoProtocol protocol) {
    result.isEncrypted = true;
    if (result.encryptionFormat == EncryptionFormat::none) {
        result.encryptionFormat = format;
        result.encryptionProtocol = protocol;
    }
}

void markSigned(DetectionResult& result, SignatureFormat format, CryptoProtocol protocol) {
    if (result.isSigned && result.signatureProtocol != protocol) result.hasDoubleSignature = true;
    result.isSigned = true;
    if (result.signatureFormat == SignatureFormat::none) {
        result.signatureFormat = format;
        result.signatureProtocol = protocol;
    }
}

// Enough of HTML to find armor in it: tags dropped, the entities that
// armor and its surroundings use put back.
std::string htmlAsText(const std::string& html) {
    static const std::regex breaks(R"(<\s*(br|/p|/div)[^>]*>)", std::regex::icase);
    static const std::regex tags(R"(<[^>]*>)");
    std::string text = std::regex_replace(std::regex_replace(html, breaks, "\n"), tags, "");
    for (const auto& [entity, replacement] :
         {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}}) {
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
            text.replace(at, std::string_view(entity).size(), replacement);
        }
    }
    return text;
}

// Returns whether `text` gave a format.
bool detectInlineText(const std::string& text, DetectionResult& result) {
    if (auto block = armoredBlock(text, pgpMessageBegin, pgpMessageEnd)) {
        markEncrypted(result, EncryptionFormat::pgpInline, CryptoProtocol::pgp);
        result.pgpArmoredBlock = std::move(block);
        return true;
    }
    const auto signedStart = text.find(clearSignedBegin);
    if (signedStart != std::string::npos && text.find(signatureBegin, signedStart) != std::string::npos) {
        markSigned(result, SignatureFormat::pgpClearSigned, CryptoProtocol::pgp);
        result.signatureData = armoredBlock(text.substr(signedStart), signatureBegin, signatureEnd);
        result.signedContent = armoredBlock(text, clearSignedBegin, signatureEnd);
        return true;
    }
    return false;
}

} // namespace

bool isSMIMEPayloadType(const std::string& mediaType) {
    return mediaType == "application/pkcs7-mime" || mediaType == "application/x-pkcs7-mime";
}

bool isSMIMESignatureType(const std::string& mediaType) {
    return mediaType == "application/pkcs7-signature" || mediaType == "application/x-pkcs7-signature";
}

void detectPGPMIME(const std::optional<std::string>& contentType, const std::vector<MIMEPartInfo>& parts,
                   DetectionResult& result) {
    result.rawContentType = contentType;
    if (!contentType) return;
    const auto type = foundation::parseMIMEContentType(*contentType);
    const auto protocol = lower(parameter(type, "protocol"));
    if (type.mediaType == "multipart/encrypted" && protocol == "application/pgp-encrypted") {
        markEncrypted(result, EncryptionFormat::pgpMIME, CryptoProtocol::pgp);
    } else if (type.mediaType == "multipart/signed" && protocol == "application/pgp-signature") {
        markSigned(result, SignatureFormat::pgpMIMEDetached, CryptoProtocol::pgp);
    } else if (type.mediaType == "multipart/signed" && isSMIMESignatureType(protocol)) {
        markSigned(result, SignatureFormat::smimeDetached, CryptoProtocol::smime);
    }
    if (auto boundary = parameter(type, "boundary"); !boundary.empty()) result.boundary = boundary;
    if (isSMIMEPayloadType(type.mediaType)) detectFromParts(parts, result);
}

void detectInlinePGP(const std::optional<std::string>& textBody, const std::optional<std::string>& htmlBody,
                     DetectionResult& result) {
    if (textBody && detectInlineText(*textBody, result)) return;
    if (htmlBody) detectInlineText(htmlAsText(*htmlBody), result);
}

void detectFromParts(const std::vector<MIMEPartInfo>& parts, DetectionResult& result) {
    std::vector<std::string> unprotected;
    for (const auto& part : parts) {
        const auto type = foundation::parseMIMEContentType(part.contentType);
        if (isSMIMEPayloadType(type.mediaType)) {
            if (lower(parameter(type, "smime-type")) == "signed-data") {
                markSigned(result, SignatureFormat::smimeOpaque, CryptoProtocol::smime);
            } else {
                markEncrypted(result, EncryptionFormat::smimeEnveloped, CryptoProtocol::smime);
                if (!result.encryptedData) result.encryptedData = part.data;
            }
        } else if (isSMIMESignatureType(type.mediaType)) {
            markSigned(result, SignatureFormat::smimeDetached, CryptoProtocol::smime);
            if (!result.smimeSignatureData) result.smimeSignatureData = part.data;
        } else if (type.mediaType == "application/pgp-encrypted") {
            markEncrypted(result, EncryptionFormat::pgpMIME, CryptoProtocol::pgp);
        } else if (type.mediaType == "application/pgp-signature") {
            markSigned(result, SignatureFormat::pgpMIMEDetached, CryptoProtocol::pgp);
        } else if (type.mediaType == "application/octet-stream" && part.content &&
                   part.content->find(pgpMessageBegin) != std::string::npos && result.isEncrypted) {
            if (!result.encryptedData) result.encryptedData = part.data;
        } else {
            unprotected.push_back(part.contentType);
        }
    }
    // Beside an encrypted payload every other part travels in the clear.
    if (result.isEncrypted) result.unencryptedParts = std::move(unprotected);
}

std::optional<std::string> firstSMIMEPayloadData(const std::vector<MIMEPartInfo>& parts) {
    for (const auto& part : parts) {
        if (part.data && isSMIMEPayloadType(foundation::parseMIMEContentType(part.contentType).mediaType)) {
            return part.data;
        }
    }
    return std::nullopt;
}

} // namespace varek::services::cryptodetection
