// Key rows of the embedded engine.

#include "varek/crypto/EmbeddedOpenPGPEngine.h"

namespace varek::crypto {

GPGKeyInfo EmbeddedOpenPGPEngine::makeKeyInfo(const EmbeddedOpenPGPBridge::KeyMetadata& metadata,
                                              std::optional<bool> hasSecretKeyOverride,
                                              std::optional<KeyValidity> validity) {
    GPGKeyInfo row;
    const auto fingerprint = normalizeFingerprint(metadata.fingerprint);
    row.id = std::string(openPGPKeySourceText(OpenPGPKeySource::embeddedVault)) + ":" + fingerprint;
    row.fingerprint = metadata.fingerprint;
    row.keyId = metadata.keyID;
    const auto add = [&](std::string_view text) {
        auto normalized = normalizeFingerprint(text);
        if (!normalized.empty() &&
            std::find(row.keyIdentifiers.begin(), row.keyIdentifiers.end(), normalized) == row.keyIdentifiers.end()) {
            row.keyIdentifiers.push_back(std::move(normalized));
        }
    };
    add(fingerprint);
    add(metadata.keyID);
    for (const auto& identifier : metadata.keyIdentifiers.value_or(std::vector<std::string>{})) {
        add(identifier);
    }
    row.userIds = metadata.userIDs;
    row.algorithm = metadata.algorithm;
    row.keySize = metadata.keySize;
    row.createdDate = OpenPGPDate(std::chrono::seconds(metadata.createdAt));
    if (metadata.expiresAt) {
        row.expirationDate = OpenPGPDate(std::chrono::seconds(*metadata.expiresAt));
    }
    row.hasSecretKey = hasSecretKeyOverride.value_or(metadata.hasSecretKey);
    row.isRevoked = metadata.isRevoked;
    row.engineReportedExpired = metadata.isExpired;
    row.canEncrypt = metadata.canEncrypt;
    row.canSign = metadata.canSign && row.hasSecretKey;
    row.validity = validity.value_or(row.hasSecretKey ? KeyValidity::ultimate : KeyValidity::unknown);
    row.source = OpenPGPKeySource::embeddedVault;
    return row;
}

GPGKeyInfo EmbeddedOpenPGPEngine::keyInfo(const OpenPGPKeyVault::Record& record) {
    return makeKeyInfo(record.metadata, record.sealedPrivateKey.has_value(), record.trust());
}

} // namespace varek::crypto
