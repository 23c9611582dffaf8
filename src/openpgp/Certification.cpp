#include "openpgp/Certification.h"

#include "openpgp/ByteReader.h"
#include "openpgp/Error.h"
#include "openpgp/SignatureCrypto.h"

#include <ctime>

namespace openpgp {

namespace {

std::uint32_t timeOf(const SignatureConfig& config) {
    return config.time != 0 ? config.time : static_cast<std::uint32_t>(std::time(nullptr));
}

Signature baseSignature(SignatureType type, const SignatureConfig& config) {
    Signature signature;
    signature.type = type;
    signature.hashAlgorithm = config.hash;
    Bytes time;
    appendU32(time, timeOf(config));
    signature.set(SubpacketType::creationTime, time);
    return signature;
}

Bytes bytesOf(const auto& list) {
    Bytes out;
    for (auto value : list) {
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

void withReason(Signature& signature, RevocationReason reason, std::string_view text) {
    Bytes data{static_cast<std::uint8_t>(reason)};
    data.insert(data.end(), text.begin(), text.end());
    signature.set(SubpacketType::revocationReason, data);
}

std::uint32_t signingTime(const Signature& signature) {
    return signature.creationTime().value_or(static_cast<std::uint32_t>(std::time(nullptr)));
}

} // namespace

Signature selfSignatureTemplate(const Key& key, SignatureType type, const SignatureConfig& config,
                                std::uint8_t keyFlags) {
    Signature signature = baseSignature(type, config);
    signature.version = key.version();
    signature.set(SubpacketType::keyFlags, {keyFlags});
    if (config.keyLifetime != 0) {
        Bytes lifetime;
        appendU32(lifetime, config.keyLifetime);
        signature.set(SubpacketType::keyExpirationTime, lifetime);
    }
    const Preferences& preferences = config.preferences;
    if (!preferences.symmetric.empty()) {
        signature.set(SubpacketType::preferredSymmetric, bytesOf(preferences.symmetric));
    }
    if (!preferences.hash.empty()) {
        signature.set(SubpacketType::preferredHash, bytesOf(preferences.hash));
    }
    if (!preferences.compression.empty()) {
        signature.set(SubpacketType::preferredCompression, bytesOf(preferences.compression));
    }
    if (!preferences.aeadSuites.empty()) {
        Bytes suites;
        for (auto [cipher, aead] : preferences.aeadSuites) {
            suites.push_back(static_cast<std::uint8_t>(cipher));
            suites.push_back(static_cast<std::uint8_t>(aead));
        }
        signature.set(SubpacketType::preferredAeadSuites, suites);
    }
    signature.set(SubpacketType::features, {preferences.features});
    if (preferences.keyServerNoModify) {
        signature.set(SubpacketType::keyServerPreferences, {0x80});
    }
    return signature;
}

void addUserIdCertification(Key& key, std::size_t userIdIndex, Signature signature) {
    UserId& userId = key.userIds.at(userIdIndex);
    signSignature(signature, key.primary, {&key.primary, nullptr, &userId.data, userId.isAttribute},
                  signingTime(signature));
    userId.selfCertifications.push_back(std::move(signature));
}

void addDirectKeySignature(Key& key, Signature signature) {
    signSignature(signature, key.primary, {&key.primary}, signingTime(signature));
    key.directSignatures.push_back(std::move(signature));
}

void addUserId(Key& key, std::string_view text, const SignatureConfig& config, bool primary) {
    if (text.empty() || text.find('\0') != std::string_view::npos) {
        throw Error(ErrorCode::invalidArgument, "Invalid user ID");
    }
    UserId userId;
    userId.data.assign(text.begin(), text.end());
    Signature signature =
        selfSignatureTemplate(key, SignatureType::positiveCertification, config, keyFlagCertify | keyFlagSign);
    if (primary) {
        signature.set(SubpacketType::primaryUserId, {1});
    }
    signSignature(signature, key.primary, {&key.primary, nullptr, &userId.data}, timeOf(config));
    userId.selfCertifications.push_back(std::move(signature));
    key.userIds.push_back(std::move(userId));
}

void addSubkey(Key& key, KeyType type, unsigned rsaBits, bool forSigning, const SignatureConfig& config) {
    std::uint32_t now = timeOf(config);
    Subkey subkey;
    subkey.key = generateKeyPacket(type, rsaBits, key.version(), now, true);
    if (forSigning ? !isSigningAlgorithm(subkey.key.algorithm) : !isEncryptionAlgorithm(subkey.key.algorithm)) {
        throw Error(ErrorCode::invalidArgument, "The subkey algorithm does not fit its use");
    }
    SignedTarget target{&key.primary, &subkey.key};
    Signature binding = baseSignature(SignatureType::subkeyBinding, config);
    binding.set(SubpacketType::keyFlags,
                {static_cast<std::uint8_t>(forSigning ? keyFlagSign
                                                      : keyFlagEncryptCommunications | keyFlagEncryptStorage)});
    if (config.keyLifetime != 0) {
        Bytes lifetime;
        appendU32(lifetime, config.keyLifetime);
        binding.set(SubpacketType::keyExpirationTime, lifetime);
    }
    if (forSigning) {
        Signature back = baseSignature(SignatureType::primaryKeyBinding, config);
        signSignature(back, subkey.key, target, now);
        binding.set(SubpacketType::embeddedSignature, back.serialize());
    }
    signSignature(binding, key.primary, target, now);
    subkey.bindings.push_back(std::move(binding));
    key.subkeys.push_back(std::move(subkey));
}

Signature makeKeyRevocation(const Key& key, RevocationReason reason, std::string_view text,
                            const SignatureConfig& config) {
    Signature signature = baseSignature(SignatureType::keyRevocation, config);
    withReason(signature, reason, text);
    signSignature(signature, key.primary, {&key.primary}, timeOf(config));
    return signature;
}

void revokeKey(Key& key, RevocationReason reason, std::string_view text, const SignatureConfig& config) {
    key.revocations.push_back(makeKeyRevocation(key, reason, text, config));
}

void revokeSubkey(Key& key, std::size_t subkeyIndex, RevocationReason reason, std::string_view text,
                  const SignatureConfig& config) {
    Subkey& subkey = key.subkeys.at(subkeyIndex);
    Signature signature = baseSignature(SignatureType::subkeyRevocation, config);
    withReason(signature, reason, text);
    signSignature(signature, key.primary, {&key.primary, &subkey.key}, timeOf(config));
    subkey.revocations.push_back(std::move(signature));
}

void revokeUserId(Key& key, std::size_t userIdIndex, RevocationReason reason, std::string_view text,
                  const SignatureConfig& config) {
    UserId& userId = key.userIds.at(userIdIndex);
    Signature signature = baseSignature(SignatureType::certificationRevocation, config);
    withReason(signature, reason, text);
    signSignature(signature, key.primary, {&key.primary, nullptr, &userId.data, userId.isAttribute},
                  timeOf(config));
    userId.revocations.push_back(std::move(signature));
}

bool verifyKeyRevocation(const Key& key, const Signature& revocation) {
    return revocation.type == SignatureType::keyRevocation &&
           verifySignature(revocation, key.primary, {&key.primary});
}

} // namespace openpgp
