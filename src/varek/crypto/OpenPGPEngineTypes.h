#pragma once
// The value types that cross the OpenPGP engine interface. Enumerations that
// travel as text or numbers have a `...Text`/`...From...` pair; building one
// from a value outside its list gives nothing.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::crypto {

using OpenPGPDate = std::chrono::sys_seconds;

// Where a key lives.
enum class OpenPGPKeySource { embeddedVault, systemGPG };
std::string_view openPGPKeySourceText(OpenPGPKeySource source);
std::optional<OpenPGPKeySource> openPGPKeySourceFromText(std::string_view text);

enum class OpenPGPSubkeyKind { signing, encryption };
std::string_view openPGPSubkeyKindText(OpenPGPSubkeyKind kind);
std::optional<OpenPGPSubkeyKind> openPGPSubkeyKindFromText(std::string_view text);

// The reason-for-revocation codes of RFC 4880, section 5.2.3.23.
enum class OpenPGPRevocationReason : std::int64_t { noReason = 0, superseded = 1, compromised = 2, retired = 3 };
std::optional<OpenPGPRevocationReason> openPGPRevocationReasonFromCode(std::int64_t code);

enum class OpenPGPSignatureKind { detached, cleartext, inline_ };
std::string_view openPGPSignatureKindText(OpenPGPSignatureKind kind);
std::optional<OpenPGPSignatureKind> openPGPSignatureKindFromText(std::string_view text);

enum class OpenPGPEngineSignatureState {
    notSigned,
    valid,
    validUntrusted,
    validExpiredKey,
    validRevokedKey,
    invalid,
    error
};
std::string_view openPGPEngineSignatureStateText(OpenPGPEngineSignatureState state);
std::optional<OpenPGPEngineSignatureState> openPGPEngineSignatureStateFromText(std::string_view text);

// Validity of a key row, and the owner trust of a stored key.
enum class KeyValidity : int { unknown = 0, undefined = 1, never = 2, marginal = 3, full = 4, ultimate = 5 };
std::optional<KeyValidity> keyValidityFromRaw(std::int64_t raw);

// Which key lifecycle operations an engine offers. Decoding requires all ten
// keys; a record missing one is refused rather than read as "no".
struct OpenPGPEngineCapabilities {
    std::int64_t schemaVersion = 1;
    bool canGenerateRevocationCertificate = false;
    bool canApplyRevocationCertificate = false;
    bool canRevokeKey = false;
    bool canChangeExpiration = false;
    bool canRotateSigningSubkey = false;
    bool canRotateEncryptionSubkey = false;
    bool canManageUserIDs = false;
    bool canChangePassphrase = false;
    bool requiresExplicitDestructiveConfirmation = false;

    bool operator==(const OpenPGPEngineCapabilities&) const = default;
};
void to_json(nlohmann::json& json, const OpenPGPEngineCapabilities& capabilities);
// Throws nlohmann::json::exception when a key is missing or has the wrong type.
void from_json(const nlohmann::json& json, OpenPGPEngineCapabilities& capabilities);

struct OpenPGPEngineStatus {
    bool isAvailable = false;
    std::string name;
    std::optional<std::string> version;
    std::string detail;
};

struct OpenPGPDecryptionOutcome {
    std::string data;
    bool wasSigned = false;
    bool signatureValid = false;
    std::optional<std::string> signerKeyID;
    std::optional<OpenPGPDate> signatureDate;
    OpenPGPEngineSignatureState signatureState = OpenPGPEngineSignatureState::notSigned;
};

// `data` is the content taken out of a cleartext-signed or inline-signed
// message; absent for detached signatures or when nothing could be checked.
struct OpenPGPVerificationOutcome {
    std::optional<std::string> data;
    bool wasSigned = false;
    bool signatureValid = false;
    std::optional<std::string> signerKeyID;
    std::optional<OpenPGPDate> signatureDate;
    OpenPGPEngineSignatureState signatureState = OpenPGPEngineSignatureState::notSigned;
};

// One OpenPGP key row, shared by both engines and the views; a plain value.
struct GPGKeyInfo {
    std::string id;
    std::string fingerprint;
    std::string keyId;
    std::vector<std::string> keyIdentifiers;
    std::vector<std::string> userIds;
    std::string algorithm;
    std::int64_t keySize = 0;
    OpenPGPDate createdDate{};
    std::optional<OpenPGPDate> expirationDate;
    bool hasSecretKey = false;
    bool isRevoked = false;
    bool engineReportedExpired = false;
    bool isDisabled = false;
    bool isInvalid = false;
    bool canEncrypt = false;
    bool canSign = false;
    KeyValidity validity = KeyValidity::unknown;
    OpenPGPKeySource source = OpenPGPKeySource::embeddedVault;

    bool operator==(const GPGKeyInfo&) const = default;
};

} // namespace varek::crypto
