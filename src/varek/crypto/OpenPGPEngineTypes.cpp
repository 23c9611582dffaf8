#include "varek/crypto/OpenPGPEngineTypes.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace varek::crypto {

namespace {

template <typename E, std::size_t N>
std::string_view textOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [entry, text] : table) {
        if (entry == value) return text;
    }
    return {};
}

template <typename E, std::size_t N>
std::optional<E> valueOf(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
    for (const auto& [entry, entryText] : table) {
        if (entryText == text) return entry;
    }
    return std::nullopt;
}

constexpr std::array<std::pair<OpenPGPKeySource, std::string_view>, 2> keySources{{
    {OpenPGPKeySource::embeddedVault, "embeddedVault"},
    {OpenPGPKeySource::systemGPG, "systemGPG"},
}};

constexpr std::array<std::pair<OpenPGPSubkeyKind, std::string_view>, 2> subkeyKinds{{
    {OpenPGPSubkeyKind::signing, "signing"},
    {OpenPGPSubkeyKind::encryption, "encryption"},
}};

constexpr std::array<std::pair<OpenPGPSignatureKind, std::string_view>, 3> signatureKinds{{
    {OpenPGPSignatureKind::detached, "detached"},
    {OpenPGPSignatureKind::cleartext, "cleartext"},
    {OpenPGPSignatureKind::inline_, "inline"},
}};

constexpr std::array<std::pair<OpenPGPEngineSignatureState, std::string_view>, 7> signatureStates{{
    {OpenPGPEngineSignatureState::notSigned, "notSigned"},
    {OpenPGPEngineSignatureState::valid, "valid"},
    {OpenPGPEngineSignatureState::validUntrusted, "validUntrusted"},
    {OpenPGPEngineSignatureState::validExpiredKey, "validExpiredKey"},
    {OpenPGPEngineSignatureState::validRevokedKey, "validRevokedKey"},
    {OpenPGPEngineSignatureState::invalid, "invalid"},
    {OpenPGPEngineSignatureState::error, "error"},
}};

} // namespace

std::string_view openPGPKeySourceText(OpenPGPKeySource source) { return textOf(keySources, source); }
std::optional<OpenPGPKeySource> openPGPKeySourceFromText(std::string_view text) { return valueOf(keySources, text); }

std::string_view openPGPSubkeyKindText(OpenPGPSubkeyKind kind) { return textOf(subkeyKinds, kind); }
std::optional<OpenPGPSubkeyKind> openPGPSubkeyKindFromText(std::string_view text) { return valueOf(subkeyKinds, text); }

std::optional<OpenPGPRevocationReason> openPGPRevocationReasonFromCode(std::int64_t code) {
    if (code < 0 || code > 3) return std::nullopt;
    return static_cast<OpenPGPRevocationReason>(code);
}

std::string_view openPGPSignatureKindText(OpenPGPSignatureKind kind) { return textOf(signatureKinds, kind); }
std::optional<OpenPGPSignatureKind> openPGPSignatureKindFromText(std::string_view text) {
    return valueOf(signatureKinds, text);
}

std::string_view openPGPEngineSignatureStateText(OpenPGPEngineSignatureState state) {
    return textOf(signatureStates, state);
}
std::optional<OpenPGPEngineSignatureState> openPGPEngineSignatureStateFromText(std::string_view text) {
    return valueOf(signatureStates, text);
}

std::optional<KeyValidity> keyValidityFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<KeyValidity>(raw);
}

void to_json(nlohmann::json& json, const OpenPGPEngineCapabilities& c) {
    json = nlohmann::json{
        {"schemaVersion", c.schemaVersion},
        {"canGenerateRevocationCertificate", c.canGenerateRevocationCertificate},
        {"canApplyRevocationCertificate", c.canApplyRevocationCertificate},
        {"canRevokeKey", c.canRevokeKey},
        {"canChangeExpiration", c.canChangeExpiration},
        {"canRotateSigningSubkey", c.canRotateSigningSubkey},
        {"canRotateEncryptionSubkey", c.canRotateEncryptionSubkey},
        {"canManageUserIDs", c.canManageUserIDs},
        {"canChangePassphrase", c.canChangePassphrase},
        {"requiresExplicitDestructiveConfirmation", c.requiresExplicitDestructiveConfirmation},
    };
}

void from_json(const nlohmann::json& json, OpenPGPEngineCapabilities& c) {
    // at() rather than value(): a missing key must fail the whole record.
    c.schemaVersion = json.at("schemaVersion").get<std::int64_t>();
    c.canGenerateRevocationCertificate = json.at("canGenerateRevocationCertificate").get<bool>();
    c.canApplyRevocationCertificate = json.at("canApplyRevocationCertificate").get<bool>();
    c.canRevokeKey = json.at("canRevokeKey").get<bool>();
    c.canChangeExpiration = json.at("canChangeExpiration").get<bool>();
    c.canRotateSigningSubkey = json.at("canRotateSigningSubkey").get<bool>();
    c.canRotateEncryptionSubkey = json.at("canRotateEncryptionSubkey").get<bool>();
    c.canManageUserIDs = json.at("canManageUserIDs").get<bool>();
    c.canChangePassphrase = json.at("canChangePassphrase").get<bool>();
    c.requiresExplicitDestructiveConfirmation = json.at("requiresExplicitDestructiveConfirmation").get<bool>();
}

} // namespace varek::crypto
