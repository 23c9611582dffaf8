#pragma once

#include "varek/model/entities/ReferenceDate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

// The security of one received message: how it arrived encrypted, what
// signature verification found, what went wrong, and details for the
// details sheet. Every enumeration is stored and coded as a raw value equal
// to its case name; a text that differs (letter case included) is no value.

enum class CryptoProtocol { none, pgp, smime };
inline constexpr CryptoProtocol allCryptoProtocols[] = {CryptoProtocol::none, CryptoProtocol::pgp,
                                                        CryptoProtocol::smime};

enum class EncryptionFormat { none, pgpMIME, pgpInline, smimeEnveloped, smimeOpaque };

enum class SignatureFormat { none, pgpMIMEDetached, pgpClearSigned, pgpOpaque, smimeDetached, smimeOpaque };

enum class SignatureVerificationResult {
    notSigned,
    notChecked,
    valid,
    validUnknownKey,
    validUntrusted,
    validExpiredKey,
    validRevokedKey,
    validIdentityMismatch,
    invalid,
    error,
};

enum class KeyTrustLevel { unknown, expired, revoked, untrusted, marginal, full, ultimate };

std::string_view rawValue(CryptoProtocol value);
std::string_view rawValue(EncryptionFormat value);
std::string_view rawValue(SignatureFormat value);
std::string_view rawValue(SignatureVerificationResult value);
std::string_view rawValue(KeyTrustLevel value);
std::optional<CryptoProtocol> cryptoProtocolFromRawValue(std::string_view text);
std::optional<EncryptionFormat> encryptionFormatFromRawValue(std::string_view text);
std::optional<SignatureFormat> signatureFormatFromRawValue(std::string_view text);
std::optional<SignatureVerificationResult> signatureVerificationResultFromRawValue(std::string_view text);
std::optional<KeyTrustLevel> keyTrustLevelFromRawValue(std::string_view text);

std::string displayName(CryptoProtocol value);
std::string displayName(EncryptionFormat value);
std::string displayName(SignatureFormat value);
std::string displayText(SignatureVerificationResult value);

struct EncryptionStatus {
    bool isEncrypted = false;
    bool isDecrypted = false;
    std::optional<std::string> decryptedContent;
    CryptoProtocol cryptoProtocol = CryptoProtocol::none;
    EncryptionFormat format = EncryptionFormat::none;
    std::vector<std::string> recipientKeyIds;
    std::optional<std::string> error;

    friend bool operator==(const EncryptionStatus&, const EncryptionStatus&) = default;
};

struct SignerInfo {
    std::string keyId;
    std::optional<std::string> fingerprint;
    std::optional<std::string> userId;
    std::optional<std::string> email;
    std::optional<Timestamp> keyCreated;
    std::optional<Timestamp> keyExpires;
    bool keyExpired = false;
    bool keyRevoked = false;
    KeyTrustLevel trustLevel = KeyTrustLevel::unknown;

    friend bool operator==(const SignerInfo&, const SignerInfo&) = default;
};

struct SignatureStatus {
    bool isSigned = false;
    CryptoProtocol cryptoProtocol = CryptoProtocol::none;
    SignatureFormat format = SignatureFormat::none;
    SignatureVerificationResult verificationResult = SignatureVerificationResult::notSigned;
    std::optional<SignerInfo> signerInfo;
    std::optional<Timestamp> signatureDate;
    std::optional<std::string> error;

    friend bool operator==(const SignatureStatus&, const SignatureStatus&) = default;
};

// Empty details: protocol `none`, everything else absent.
struct SecurityDetails {
    CryptoProtocol primaryProtocol = CryptoProtocol::none;
    std::optional<CryptoProtocol> secondaryProtocol;
    std::optional<std::string> encryptionAlgorithm;
    std::optional<std::int64_t> keySize;
    std::optional<std::string> hashAlgorithm;
    std::optional<std::string> signatureAlgorithm;
    std::optional<std::string> signerCertSubject;
    std::optional<std::string> signerCertIssuer;
    std::optional<std::string> signerCertSerial;
    std::optional<Timestamp> signerCertExpiry;
    std::optional<std::string> signerKeyFingerprint;
    std::optional<std::string> signerKeyUserId;
    std::optional<std::string> rawContentType;
    std::optional<std::string> mimeStructure;

    friend bool operator==(const SecurityDetails&, const SecurityDetails&) = default;
};

enum class SecurityWarningSeverity { info, warning, critical };

// One problem found with a message. Each kind uses the fields its factory
// sets; the others stay empty, so equality compares kind and values.
struct SecurityWarning {
    enum class Kind {
        expiredKey,
        revokedKey,
        untrustedKey,
        unknownKey,
        weakAlgorithm,
        partialEncryption,
        multipleSignatures,
        decryptionFailed,
        verificationFailed,
        smimeCertExpired,
        smimeCertUntrusted,
        smimeCertRevoked,
        noPassphrase,
        legacyFormat,
        keyRotated,
    };

    Kind kind = Kind::noPassphrase;
    std::string keyId;             // expiredKey, revokedKey, untrustedKey, unknownKey
    std::optional<Timestamp> date; // expiredKey (expiredDate), smimeCertExpired (expiryDate)
    std::string text;              // weakAlgorithm, decryptionFailed, verificationFailed, legacyFormat
    std::vector<std::string> unencryptedParts;
    std::vector<CryptoProtocol> protocols;
    std::string previousFingerprint;
    std::string currentFingerprint;

    static SecurityWarning expiredKey(std::string keyId, Timestamp expiredDate);
    static SecurityWarning revokedKey(std::string keyId);
    static SecurityWarning untrustedKey(std::string keyId);
    static SecurityWarning unknownKey(std::string keyId);
    static SecurityWarning weakAlgorithm(std::string algorithm);
    static SecurityWarning partialEncryption(std::vector<std::string> unencryptedParts);
    static SecurityWarning multipleSignatures(std::vector<CryptoProtocol> protocols);
    static SecurityWarning decryptionFailed(std::string reason);
    static SecurityWarning verificationFailed(std::string reason);
    static SecurityWarning smimeCertExpired(Timestamp expiryDate);
    static SecurityWarning smimeCertUntrusted();
    static SecurityWarning smimeCertRevoked();
    static SecurityWarning noPassphrase();
    static SecurityWarning legacyFormat(std::string format);
    static SecurityWarning keyRotated(std::string previousFingerprint, std::string currentFingerprint);

    SecurityWarningSeverity severity() const;
    // The localised sentence; dates in the locale's abbreviated date style.
    std::string displayText() const;

    friend bool operator==(const SecurityWarning&, const SecurityWarning&) = default;
};

struct SecurityStatus {
    EncryptionStatus encryptionStatus;
    SignatureStatus signatureStatus;
    std::vector<SecurityWarning> warnings;
    SecurityDetails details;

    friend bool operator==(const SecurityStatus&, const SecurityStatus&) = default;
};

// The date of a warning sentence: the current locale's abbreviated date
// style, without the time.
std::string abbreviatedDateText(Timestamp instant);

} // namespace varek::model
