#pragma once
// How a fetched message is protected: OpenPGP (MIME or inline) or S/MIME,
// signed or encrypted, read from its structure and its text parts. Pure and
// without state; the body fetch runs it on the parts it has fetched.
#include "varek/model/security/SecurityStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace varek::services {

// One part of a message as detection sees it: text fields are the decoded
// data read as UTF-8, absent when it is not valid UTF-8.
struct MIMEPartInfo {
    std::string contentType;
    std::optional<std::string> filename;
    std::optional<std::string> content;
    std::optional<std::string> data;
    std::optional<std::string> rawContent;
    bool isTextPart = false;
};

struct DetectionResult {
    bool isEncrypted = false;
    model::EncryptionFormat encryptionFormat = model::EncryptionFormat::none;
    model::CryptoProtocol encryptionProtocol = model::CryptoProtocol::none;
    bool isSigned = false;
    model::SignatureFormat signatureFormat = model::SignatureFormat::none;
    model::CryptoProtocol signatureProtocol = model::CryptoProtocol::none;
    std::optional<std::string> signatureData;
    std::optional<std::string> signedContent;
    std::optional<std::string> pgpArmoredBlock;
    std::optional<std::string> encryptedData;
    std::optional<std::string> smimeSignatureData;
    std::optional<std::string> boundary;
    std::optional<std::string> rawContentType;
    std::optional<std::string> mimeStructure;
    bool hasDoubleSignature = false;
    // Content types of the parts outside any protection of the message.
    std::vector<std::string> unencryptedParts;
    bool operator==(const DetectionResult&) const = default;
};

namespace cryptodetection {

bool isSMIMEPayloadType(const std::string& mediaType);
bool isSMIMESignatureType(const std::string& mediaType);

void detectPGPMIME(const std::optional<std::string>& contentType, const std::vector<MIMEPartInfo>& parts,
                   DetectionResult& result);
void detectInlinePGP(const std::optional<std::string>& textBody, const std::optional<std::string>& htmlBody,
                     DetectionResult& result);
void detectFromParts(const std::vector<MIMEPartInfo>& parts, DetectionResult& result);

// The data of the first S/MIME payload part that has data.
std::optional<std::string> firstSMIMEPayloadData(const std::vector<MIMEPartInfo>& parts);

} // namespace cryptodetection
} // namespace varek::services
