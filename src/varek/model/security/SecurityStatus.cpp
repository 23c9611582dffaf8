#include "varek/model/security/SecurityStatus.h"

#include "varek/foundation/Localization.h"
#include "varek/model/entities/RawValueTable.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace varek::model {

namespace {

using foundation::Localization;

constexpr RawValueTable<CryptoProtocol, 3> cryptoProtocols{{
    {CryptoProtocol::none, "none"},
    {CryptoProtocol::pgp, "pgp"},
    {CryptoProtocol::smime, "smime"},
}};

constexpr RawValueTable<EncryptionFormat, 5> encryptionFormats{{
    {EncryptionFormat::none, "none"},
    {EncryptionFormat::pgpMIME, "pgpMIME"},
    {EncryptionFormat::pgpInline, "pgpInline"},
    {EncryptionFormat::smimeEnveloped, "smimeEnveloped"},
    {EncryptionFormat::smimeOpaque, "smimeOpaque"},
}};

constexpr RawValueTable<SignatureFormat, 6> signatureFormats{{
    {SignatureFormat::none, "none"},
    {SignatureFormat::pgpMIMEDetached, "pgpMIMEDetached"},
    {SignatureFormat::pgpClearSigned, "pgpClearSigned"},
    {SignatureFormat::pgpOpaque, "pgpOpaque"},
    {SignatureFormat::smimeDetached, "smimeDetached"},
    {SignatureFormat::smimeOpaque, "smimeOpaque"},
}};

constexpr RawValueTable<SignatureVerificationResult, 10> verificationResults{{
    {SignatureVerificationResult::notSigned, "notSigned"},
    {SignatureVerificationResult::notChecked, "notChecked"},
    {SignatureVerificationResult::valid, "valid"},
    {SignatureVerificationResult::validUnknownKey, "validUnknownKey"},
    {SignatureVerificationResult::validUntrusted, "validUntrusted"},
    {SignatureVerificationResult::validExpiredKey, "validExpiredKey"},
    {SignatureVerificationResult::validRevokedKey, "validRevokedKey"},
    {SignatureVerificationResult::validIdentityMismatch, "validIdentityMismatch"},
    {SignatureVerificationResult::invalid, "invalid"},
    {SignatureVerificationResult::error, "error"},
}};

constexpr RawValueTable<KeyTrustLevel, 7> keyTrustLevels{{
    {KeyTrustLevel::unknown, "unknown"},
    {KeyTrustLevel::expired, "expired"},
    {KeyTrustLevel::revoked, "revoked"},
    {KeyTrustLevel::untrusted, "untrusted"},
    {KeyTrustLevel::marginal, "marginal"},
    {KeyTrustLevel::full, "full"},
    {KeyTrustLevel::ultimate, "ultimate"},
}};

// The last eight characters (not bytes) of a key ID or fingerprint, or the
// whole value when shorter.
std::string shortIdentifier(const std::string& value) {
    const auto text = icu::UnicodeString::fromUTF8(value);
    if (text.countChar32() <= 8) {
        return value;
    }
    const auto start = text.moveIndex32(text.length(), -8);
    std::string out;
    text.tempSubString(start).toUTF8String(out);
    return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

SecurityWarning warning(SecurityWarning::Kind kind) {
    SecurityWarning value;
    value.kind = kind;
    return value;
}

} // namespace

std::string_view rawValue(CryptoProtocol value) { return cryptoProtocols.rawValue(value); }
std::string_view rawValue(EncryptionFormat value) { return encryptionFormats.rawValue(value); }
std::string_view rawValue(SignatureFormat value) { return signatureFormats.rawValue(value); }
std::string_view rawValue(SignatureVerificationResult value) { return verificationResults.rawValue(value); }
std::string_view rawValue(KeyTrustLevel value) { return keyTrustLevels.rawValue(value); }

std::optional<CryptoProtocol> cryptoProtocolFromRawValue(std::string_view text) {
    return cryptoProtocols.fromRawValue(text);
}
std::optional<EncryptionFormat> encryptionFormatFromRawValue(std::string_view text) {
    return encryptionFormats.fromRawValue(text);
}
std::optional<SignatureFormat> signatureFormatFromRawValue(std::string_view text) {
    return signatureFormats.fromRawValue(text);
}
std::optional<SignatureVerificationResult> signatureVerificationResultFromRawValue(std::string_view text) {
    return verificationResults.fromRawValue(text);
}
std::optional<KeyTrustLevel> keyTrustLevelFromRawValue(std::string_view text) {
    return keyTrustLevels.fromRawValue(text);
}

std::string displayName(CryptoProtocol value) {
    switch (value) {
    case CryptoProtocol::none: return Localization::text("security.protocol.none", "None");
    case CryptoProtocol::pgp: return Localization::text("security.protocol.openpgp", "OpenPGP");
    case CryptoProtocol::smime: return Localization::text("security.protocol.smime", "S/MIME");
    }
    return {};
}

std::string displayName(EncryptionFormat value) {
    switch (value) {
    case EncryptionFormat::none: return Localization::text("security.format.none", "None");
    case EncryptionFormat::pgpMIME: return Localization::text("security.encryption_format.pgp_mime", "PGP/MIME");
    case EncryptionFormat::pgpInline: return Localization::text("security.encryption_format.pgp_inline", "Inline PGP");
    case EncryptionFormat::smimeEnveloped:
        return Localization::text("security.encryption_format.smime_enveloped", "S/MIME Enveloped");
    case EncryptionFormat::smimeOpaque:
        return Localization::text("security.encryption_format.smime_opaque", "S/MIME Opaque");
    }
    return {};
}

std::string displayName(SignatureFormat value) {
    switch (value) {
    case SignatureFormat::none: return Localization::text("security.format.none", "None");
    case SignatureFormat::pgpMIMEDetached:
        return Localization::text("security.signature_format.pgp_mime_detached", "PGP/MIME Detached");
    case SignatureFormat::pgpClearSigned:
        return Localization::text("security.signature_format.pgp_clear_signed", "PGP Clear-Signed");
    case SignatureFormat::pgpOpaque:
        return Localization::text("security.signature_format.pgp_opaque", "PGP Opaque Signed");
    case SignatureFormat::smimeDetached:
        return Localization::text("security.signature_format.smime_detached", "S/MIME Detached");
    case SignatureFormat::smimeOpaque:
        return Localization::text("security.signature_format.smime_opaque", "S/MIME Opaque");
    }
    return {};
}

std::string displayText(SignatureVerificationResult value) {
    using R = SignatureVerificationResult;
    switch (value) {
    case R::notSigned: return Localization::text("security.signature_result.not_signed", "Not Signed");
    case R::notChecked: return Localization::text("security.signature_result.not_checked", "Not Checked");
    case R::valid: return Localization::text("security.signature_result.valid", "Valid");
    case R::validUnknownKey:
        return Localization::text("security.signature_result.valid_unknown_key", "Valid (Unknown Key)");
    case R::validUntrusted: return Localization::text("security.signature_result.valid_untrusted", "Valid (Untrusted)");
    case R::validExpiredKey:
        return Localization::text("security.signature_result.valid_expired_key", "Valid (Expired Key)");
    case R::validRevokedKey:
        return Localization::text("security.signature_result.valid_revoked_key", "Valid (Revoked Key)");
    case R::validIdentityMismatch:
        return Localization::text("security.signature_result.valid_identity_mismatch",
                                  "Valid Signature, Sender Mismatch");
    case R::invalid: return Localization::text("security.signature_result.invalid", "Invalid");
    case R::error: return Localization::text("security.signature_result.error", "Error");
    }
    return {};
}

std::string abbreviatedDateText(Timestamp instant) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    icu::UnicodeString text;
    if (format) {
        format->format(static_cast<UDate>(millis), text);
    }
    std::string out;
    text.toUTF8String(out);
    return out;
}

SecurityWarning SecurityWarning::expiredKey(std::string keyId, Timestamp expiredDate) {
    auto value = warning(Kind::expiredKey);
    value.keyId = std::move(keyId);
    value.date = expiredDate;
    return value;
}
SecurityWarning SecurityWarning::revokedKey(std::string keyId) {
    auto value = warning(Kind::revokedKey);
    value.keyId = std::move(keyId);
    return value;
}
SecurityWarning SecurityWarning::untrustedKey(std::string keyId) {
    auto value = warning(Kind::untrustedKey);
    value.keyId = std::move(keyId);
    return value;
}
SecurityWarning SecurityWarning::unknownKey(std::string keyId) {
    auto value = warning(Kind::unknownKey);
    value.keyId = std::move(keyId);
    return value;
}
SecurityWarning SecurityWarning::weakAlgorithm(std::string algorithm) {
    auto value = warning(Kind::weakAlgorithm);
    value.text = std::move(algorithm);
    return value;
}
SecurityWarning SecurityWarning::partialEncryption(std::vector<std::string> unencryptedParts) {
    auto value = warning(Kind::partialEncryption);
    value.unencryptedParts = std::move(unencryptedParts);
    return value;
}
SecurityWarning SecurityWarning::multipleSignatures(std::vector<CryptoProtocol> protocols) {
    auto value = warning(Kind::multipleSignatures);
    value.protocols = std::move(protocols);
    return value;
}
SecurityWarning SecurityWarning::decryptionFailed(std::string reason) {
    auto value = warning(Kind::decryptionFailed);
    value.text = std::move(reason);
    return value;
}
SecurityWarning SecurityWarning::verificationFailed(std::string reason) {
    auto value = warning(Kind::verificationFailed);
    value.text = std::move(reason);
    return value;
}
SecurityWarning SecurityWarning::smimeCertExpired(Timestamp expiryDate) {
    auto value = warning(Kind::smimeCertExpired);
    value.date = expiryDate;
    return value;
}
SecurityWarning SecurityWarning::smimeCertUntrusted() { return warning(Kind::smimeCertUntrusted); }
SecurityWarning SecurityWarning::smimeCertRevoked() { return warning(Kind::smimeCertRevoked); }
SecurityWarning SecurityWarning::noPassphrase() { return warning(Kind::noPassphrase); }
SecurityWarning SecurityWarning::legacyFormat(std::string format) {
    auto value = warning(Kind::legacyFormat);
    value.text = std::move(format);
    return value;
}
SecurityWarning SecurityWarning::keyRotated(std::string previousFingerprint, std::string currentFingerprint) {
    auto value = warning(Kind::keyRotated);
    value.previousFingerprint = std::move(previousFingerprint);
    value.currentFingerprint = std::move(currentFingerprint);
    return value;
}

SecurityWarningSeverity SecurityWarning::severity() const {
    switch (kind) {
    case Kind::revokedKey:
    case Kind::decryptionFailed:
    case Kind::verificationFailed:
    case Kind::smimeCertRevoked: return SecurityWarningSeverity::critical;
    case Kind::expiredKey:
    case Kind::weakAlgorithm:
    case Kind::partialEncryption:
    case Kind::smimeCertExpired:
    case Kind::keyRotated: return SecurityWarningSeverity::warning;
    case Kind::untrustedKey:
    case Kind::unknownKey:
    case Kind::multipleSignatures:
    case Kind::smimeCertUntrusted:
    case Kind::noPassphrase:
    case Kind::legacyFormat: return SecurityWarningSeverity::info;
    }
    return SecurityWarningSeverity::info;
}

std::string SecurityWarning::displayText() const {
    const auto dateText = date ? abbreviatedDateText(*date) : std::string();
    switch (kind) {
    case Kind::expiredKey:
        return Localization::format("security.warning.key_expired", "Key %1$@ expired on %2$@",
                                    {shortIdentifier(keyId), dateText});
    case Kind::revokedKey:
        return Localization::format("security.warning.key_revoked", "Key %@ has been revoked",
                                    {shortIdentifier(keyId)});
    case Kind::untrustedKey:
        return Localization::format("security.warning.key_untrusted", "Key %@ is not trusted",
                                    {shortIdentifier(keyId)});
    case Kind::unknownKey:
        return Localization::format("security.warning.key_unknown", "Key %@ is not in your keyring",
                                    {shortIdentifier(keyId)});
    case Kind::weakAlgorithm:
        return Localization::format("security.warning.weak_algorithm", "Weak algorithm: %@", {text});
    case Kind::partialEncryption:
        return Localization::format("security.warning.partial_encryption", "Unencrypted parts: %@",
                                    {joined(unencryptedParts, ", ")});
    case Kind::multipleSignatures: {
        std::vector<std::string> names;
        for (auto protocol : protocols) {
            names.push_back(displayName(protocol));
        }
        return Localization::format("security.warning.multiple_signatures", "Multiple signatures: %@",
                                    {joined(names, ", ")});
    }
    case Kind::decryptionFailed:
        return Localization::format("security.warning.decryption_failed", "Decryption failed: %@", {text});
    case Kind::verificationFailed:
        return Localization::format("security.warning.verification_failed", "Verification failed: %@", {text});
    case Kind::smimeCertExpired:
        return Localization::format("security.warning.certificate_expired", "Certificate expired on %@", {dateText});
    case Kind::smimeCertUntrusted:
        return Localization::text("security.warning.certificate_untrusted", "Certificate is not trusted");
    case Kind::smimeCertRevoked:
        return Localization::text("security.warning.certificate_revoked", "Certificate has been revoked");
    case Kind::noPassphrase:
        return Localization::text("security.warning.passphrase_required", "Decryption requires passphrase");
    case Kind::legacyFormat: return Localization::format("security.warning.legacy_format", "Legacy format: %@", {text});
    case Kind::keyRotated:
        return Localization::format("security.warning.key_rotated",
                                    "Sender key rotated (%1$@ \u2192 %2$@). Verify fingerprint.",
                                    {shortIdentifier(previousFingerprint), shortIdentifier(currentFingerprint)});
    }
    return {};
}

} // namespace varek::model
