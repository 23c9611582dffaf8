// The security status of a received message, stored in columns of its row
// and rebuilt from them without decrypting or verifying again.

#include "varek/model/entities/Message.h"
#include "varek/model/entities/ReferenceDate.h"

#include <nlohmann/json.hpp>

#include <array>

namespace varek::model {
namespace {

using Kind = SecurityWarning::Kind;
using Json = nlohmann::json;

constexpr std::array<std::pair<Kind, std::string_view>, 15> kindNames{{
    {Kind::expiredKey, "expiredKey"},
    {Kind::revokedKey, "revokedKey"},
    {Kind::untrustedKey, "untrustedKey"},
    {Kind::unknownKey, "unknownKey"},
    {Kind::weakAlgorithm, "weakAlgorithm"},
    {Kind::partialEncryption, "partialEncryption"},
    {Kind::multipleSignatures, "multipleSignatures"},
    {Kind::decryptionFailed, "decryptionFailed"},
    {Kind::verificationFailed, "verificationFailed"},
    {Kind::smimeCertExpired, "smimeCertExpired"},
    {Kind::smimeCertUntrusted, "smimeCertUntrusted"},
    {Kind::smimeCertRevoked, "smimeCertRevoked"},
    {Kind::noPassphrase, "noPassphrase"},
    {Kind::legacyFormat, "legacyFormat"},
    {Kind::keyRotated, "keyRotated"},
}};

std::string_view kindName(Kind kind) {
    for (const auto& [k, name] : kindNames) {
        if (k == kind) return name;
    }
    return {};
}

// The stored form of one warning. Every key is optional except `kind`; a
// value of the wrong JSON type makes the whole array undecodable, as does an
// unknown kind or protocol.
struct PersistedSecurityWarning {
    Kind kind = Kind::noPassphrase;
    std::optional<std::string> keyId;
    std::optional<double> date;
    std::optional<std::string> text;
    std::optional<std::vector<std::string>> items;
    std::optional<std::vector<CryptoProtocol>> protocols;
    std::optional<std::string> previousFingerprint;
    std::optional<std::string> currentFingerprint;
};

struct DecodingFailure {};

std::optional<std::string> optionalStringKey(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw DecodingFailure{};
    return it->get<std::string>();
}

PersistedSecurityWarning decodeWarning(const Json& object) {
    if (!object.is_object()) throw DecodingFailure{};
    auto kindText = optionalStringKey(object, "kind");
    if (!kindText) throw DecodingFailure{};
    PersistedSecurityWarning warning;
    bool known = false;
    for (const auto& [k, name] : kindNames) {
        if (name == *kindText) {
            warning.kind = k;
            known = true;
        }
    }
    if (!known) throw DecodingFailure{};
    warning.keyId = optionalStringKey(object, "keyId");
    if (auto it = object.find("date"); it != object.end() && !it->is_null()) {
        if (!it->is_number()) throw DecodingFailure{};
        warning.date = it->get<double>();
    }
    warning.text = optionalStringKey(object, "text");
    if (auto it = object.find("items"); it != object.end() && !it->is_null()) {
        if (!it->is_array()) throw DecodingFailure{};
        std::vector<std::string> items;
        for (const auto& item : *it) {
            if (!item.is_string()) throw DecodingFailure{};
            items.push_back(item.get<std::string>());
        }
        warning.items = std::move(items);
    }
    if (auto it = object.find("protocols"); it != object.end() && !it->is_null()) {
        if (!it->is_array()) throw DecodingFailure{};
        std::vector<CryptoProtocol> protocols;
        for (const auto& item : *it) {
            if (!item.is_string()) throw DecodingFailure{};
            auto protocol = cryptoProtocolFromRawValue(item.get<std::string>());
            if (!protocol) throw DecodingFailure{};
            protocols.push_back(*protocol);
        }
        warning.protocols = std::move(protocols);
    }
    warning.previousFingerprint = optionalStringKey(object, "previousFingerprint");
    warning.currentFingerprint = optionalStringKey(object, "currentFingerprint");
    return warning;
}

Json encodeWarning(const SecurityWarning& warning) {
    Json object = Json::object();
    object["kind"] = std::string(kindName(warning.kind));
    switch (warning.kind) {
    case Kind::expiredKey:
        object["keyId"] = warning.keyId;
        if (warning.date) object["date"] = secondsSinceReferenceDate(*warning.date);
        break;
    case Kind::revokedKey:
    case Kind::untrustedKey:
    case Kind::unknownKey: object["keyId"] = warning.keyId; break;
    case Kind::weakAlgorithm:
    case Kind::decryptionFailed:
    case Kind::verificationFailed:
    case Kind::legacyFormat: object["text"] = warning.text; break;
    case Kind::partialEncryption: object["items"] = warning.unencryptedParts; break;
    case Kind::multipleSignatures: {
        Json protocols = Json::array();
        for (CryptoProtocol protocol : warning.protocols)
            protocols.push_back(std::string(rawValue(protocol)));
        object["protocols"] = std::move(protocols);
        break;
    }
    case Kind::smimeCertExpired:
        if (warning.date) object["date"] = secondsSinceReferenceDate(*warning.date);
        break;
    case Kind::keyRotated:
        object["previousFingerprint"] = warning.previousFingerprint;
        object["currentFingerprint"] = warning.currentFingerprint;
        break;
    case Kind::smimeCertUntrusted:
    case Kind::smimeCertRevoked:
    case Kind::noPassphrase: break;
    }
    return object;
}

// Nothing when a field the kind needs is missing.
std::optional<SecurityWarning> toWarning(const PersistedSecurityWarning& stored) {
    switch (stored.kind) {
    case Kind::expiredKey:
        if (!stored.keyId || !stored.date) return std::nullopt;
        return SecurityWarning::expiredKey(*stored.keyId, timestampFromReferenceSeconds(*stored.date));
    case Kind::revokedKey:
        if (!stored.keyId) return std::nullopt;
        return SecurityWarning::revokedKey(*stored.keyId);
    case Kind::untrustedKey:
        if (!stored.keyId) return std::nullopt;
        return SecurityWarning::untrustedKey(*stored.keyId);
    case Kind::unknownKey:
        if (!stored.keyId) return std::nullopt;
        return SecurityWarning::unknownKey(*stored.keyId);
    case Kind::weakAlgorithm:
        if (!stored.text) return std::nullopt;
        return SecurityWarning::weakAlgorithm(*stored.text);
    case Kind::decryptionFailed:
        if (!stored.text) return std::nullopt;
        return SecurityWarning::decryptionFailed(*stored.text);
    case Kind::verificationFailed:
        if (!stored.text) return std::nullopt;
        return SecurityWarning::verificationFailed(*stored.text);
    case Kind::legacyFormat:
        if (!stored.text) return std::nullopt;
        return SecurityWarning::legacyFormat(*stored.text);
    case Kind::partialEncryption:
        return SecurityWarning::partialEncryption(stored.items.value_or(std::vector<std::string>{}));
    case Kind::multipleSignatures:
        return SecurityWarning::multipleSignatures(stored.protocols.value_or(std::vector<CryptoProtocol>{}));
    case Kind::smimeCertExpired:
        if (!stored.date) return std::nullopt;
        return SecurityWarning::smimeCertExpired(timestampFromReferenceSeconds(*stored.date));
    case Kind::keyRotated:
        if (!stored.previousFingerprint || !stored.currentFingerprint) return std::nullopt;
        return SecurityWarning::keyRotated(*stored.previousFingerprint, *stored.currentFingerprint);
    case Kind::smimeCertUntrusted: return SecurityWarning::smimeCertUntrusted();
    case Kind::smimeCertRevoked: return SecurityWarning::smimeCertRevoked();
    case Kind::noPassphrase: return SecurityWarning::noPassphrase();
    }
    return std::nullopt;
}

std::string trimmedSpacesAndTabs(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(start, end - start + 1));
}

// Split at "," dropping empty pieces, then each piece trimmed: a piece of
// blanks stays as an empty item.
std::vector<std::string> listPieces(std::string_view rest) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t comma = rest.find(',', start);
        std::size_t end = comma == std::string_view::npos ? rest.size() : comma;
        if (end > start) pieces.push_back(trimmedSpacesAndTabs(rest.substr(start, end - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

std::optional<std::string_view> afterPrefix(std::string_view text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    return text.substr(prefix.size());
}

} // namespace

std::optional<CryptoProtocol> Message::encryptionProtocol() const {
    if (auto raw = object_->optional(store::keys::message::encryptionProtocolRaw)) {
        if (auto protocol = cryptoProtocolFromRawValue(*raw)) return protocol;
    }
    auto type = object_->optional(store::keys::message::encryptionTypeRaw);
    if (type == "pgp") return CryptoProtocol::pgp;
    if (type == "smime") return CryptoProtocol::smime;
    return std::nullopt;
}

void Message::applyCryptoDetection(const SecurityStatus& status) {
    const EncryptionStatus& encryption = status.encryptionStatus;
    const SignatureStatus& signature = status.signatureStatus;
    setIsEncrypted(encryption.isEncrypted);
    object_->set(store::keys::message::encryptionProtocolRaw, std::string(rawValue(encryption.cryptoProtocol)));
    object_->set(store::keys::message::encryptionFormatRaw, std::string(rawValue(encryption.format)));
    switch (encryption.cryptoProtocol) {
    case CryptoProtocol::pgp: object_->set(store::keys::message::encryptionTypeRaw, std::string("pgp")); break;
    case CryptoProtocol::smime: object_->set(store::keys::message::encryptionTypeRaw, std::string("smime")); break;
    case CryptoProtocol::none: {
        auto current = object_->optional(store::keys::message::encryptionTypeRaw);
        bool keep = encryption.isEncrypted && (current == "none" || current == "pgp" || current == "smime");
        if (!keep) object_->set(store::keys::message::encryptionTypeRaw, std::optional<std::string>());
        break;
    }
    }
    setIsSigned(signature.isSigned);
    object_->set(store::keys::message::signatureProtocolRaw, std::string(rawValue(signature.cryptoProtocol)));
    object_->set(store::keys::message::signatureFormatRaw, std::string(rawValue(signature.format)));
    setSignatureResult(signature.verificationResult);
    if (signature.signerInfo) {
        object_->set(store::keys::message::signerKeyId, signature.signerInfo->keyId);
        object_->set(store::keys::message::signerEmail, signature.signerInfo->email);
    }
    MessageMemory& memory = this->memory();
    if (encryption.decryptedContent) memory.decryptedBody = encryption.decryptedContent;
    setSecurityWarnings(status.warnings);
    memory.cachedSecurityStatus = status;
}

SecurityStatus Message::storedSecurityStatus(bool refresh) const {
    MessageMemory& memory = this->memory();
    if (!refresh && memory.cachedSecurityStatus) return *memory.cachedSecurityStatus;

    SecurityStatus status;
    EncryptionStatus& encryption = status.encryptionStatus;
    if (isEncrypted()) {
        encryption.isEncrypted = true;
        encryption.decryptedContent = memory.decryptedBody;
        encryption.isDecrypted = memory.decryptedBody.has_value();
        encryption.cryptoProtocol = encryptionProtocol().value_or(CryptoProtocol::pgp);
        auto format = object_->optional(store::keys::message::encryptionFormatRaw);
        encryption.format =
            (format ? encryptionFormatFromRawValue(*format) : std::nullopt).value_or(EncryptionFormat::pgpMIME);
    }
    SignatureStatus& signature = status.signatureStatus;
    if (isSigned()) {
        signature.isSigned = true;
        auto protocol = object_->optional(store::keys::message::signatureProtocolRaw);
        signature.cryptoProtocol =
            (protocol ? cryptoProtocolFromRawValue(*protocol) : std::nullopt).value_or(CryptoProtocol::pgp);
        auto format = object_->optional(store::keys::message::signatureFormatRaw);
        signature.format =
            (format ? signatureFormatFromRawValue(*format) : std::nullopt).value_or(SignatureFormat::pgpMIMEDetached);
        auto result = object_->optional(store::keys::message::signatureResultRaw);
        signature.verificationResult = (result ? signatureVerificationResultFromRawValue(*result) : std::nullopt)
                                           .value_or(SignatureVerificationResult::notChecked);
        if (auto keyId = object_->optional(store::keys::message::signerKeyId))
            signature.signerInfo = storedSignerInfo(*keyId);
    }
    status.warnings = securityWarnings();
    memory.cachedSecurityStatus = status;
    return status;
}

SignerInfo Message::storedSignerInfo(const std::string& signerKeyId) const {
    SignerInfo signer;
    signer.keyId = signerKeyId;
    signer.email = object_->optional(store::keys::message::signerEmail);
    signer.trustLevel = KeyTrustLevel::unknown;
    return signer;
}

void Message::setSignatureFormat(std::optional<SignatureFormat> format) {
    object_->set(store::keys::message::signatureFormatRaw,
                 format ? std::optional<std::string>(rawValue(*format)) : std::nullopt);
}

void Message::setSignatureResult(std::optional<SignatureVerificationResult> result) {
    object_->set(store::keys::message::signatureResultRaw,
                 result ? std::optional<std::string>(rawValue(*result)) : std::nullopt);
    object_->set(store::keys::message::signatureVerified,
                 result ? std::optional<bool>(*result == SignatureVerificationResult::valid) : std::nullopt);
}

void Message::setSecurityWarnings(const std::vector<SecurityWarning>& warnings) {
    if (warnings.empty()) {
        object_->set(store::keys::message::securityWarningsJSON, std::optional<std::string>());
        return;
    }
    try {
        Json array = Json::array();
        for (const auto& warning : warnings)
            array.push_back(encodeWarning(warning));
        object_->set(store::keys::message::securityWarningsJSON, array.dump());
    } catch (const Json::exception&) {
        // An unencodable list (invalid UTF-8 in a value) leaves the stored one.
    }
}

std::vector<SecurityWarning> Message::securityWarnings() const {
    auto stored = object_->optional(store::keys::message::securityWarningsJSON);
    if (!stored) return {};
    Json parsed = Json::parse(*stored, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return {};
    try {
        std::vector<PersistedSecurityWarning> records;
        for (const auto& element : parsed)
            records.push_back(decodeWarning(element));
        std::vector<SecurityWarning> warnings;
        for (const auto& record : records) {
            if (auto warning = toWarning(record)) warnings.push_back(std::move(*warning));
        }
        return warnings;
    } catch (const DecodingFailure&) {
    } catch (const Json::exception&) {}
    std::vector<SecurityWarning> warnings;
    for (const auto& element : parsed) {
        if (!element.is_string()) return {};
    }
    for (const auto& element : parsed) {
        if (auto warning = legacySecurityWarning(element.get<std::string>())) warnings.push_back(std::move(*warning));
    }
    return warnings;
}

std::optional<SecurityWarning> Message::legacySecurityWarning(std::string_view text) {
    if (auto rest = afterPrefix(text, "Decryption failed: "))
        return SecurityWarning::decryptionFailed(std::string(*rest));
    if (auto rest = afterPrefix(text, "Verification failed: "))
        return SecurityWarning::verificationFailed(std::string(*rest));
    if (auto rest = afterPrefix(text, "Legacy format: ")) return SecurityWarning::legacyFormat(std::string(*rest));
    if (auto rest = afterPrefix(text, "Weak algorithm: ")) return SecurityWarning::weakAlgorithm(std::string(*rest));
    if (auto rest = afterPrefix(text, "Unencrypted parts: "))
        return SecurityWarning::partialEncryption(listPieces(*rest));
    if (auto rest = afterPrefix(text, "Multiple signatures: ")) {
        std::vector<CryptoProtocol> protocols;
        for (const std::string& piece : listPieces(*rest)) {
            for (CryptoProtocol protocol : allCryptoProtocols) {
                if (displayName(protocol) == piece) {
                    protocols.push_back(protocol);
                    break;
                }
            }
        }
        return SecurityWarning::multipleSignatures(std::move(protocols));
    }
    if (text == "Certificate is not trusted") return SecurityWarning::smimeCertUntrusted();
    if (text == "Certificate has been revoked") return SecurityWarning::smimeCertRevoked();
    if (text == "Decryption requires passphrase") return SecurityWarning::noPassphrase();
    return std::nullopt;
}

} // namespace varek::model
