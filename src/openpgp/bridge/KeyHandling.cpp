#include "openpgp/bridge/KeyHandling.h"

#include "openpgp/Armor.h"
#include "openpgp/Error.h"
#include "openpgp/bridge/BoundedDecoding.h"
#include "openpgp/bridge/BridgeError.h"

#include <algorithm>
#include <ctime>

namespace openpgp::bridge {

namespace {

Key parsedKey(std::string_view base64, std::string_view label, const std::string& parseFailure) {
    const SecureBuffer bytes = decodeBounded(base64, DecodingLimits::key, label);
    try {
        return parseKey(bytes.view());
    } catch (const Error& error) {
        failWrapping(parseFailure, error);
    }
}

} // namespace

bool isPassphraseProtected(const Key& key) {
    auto protectedPacket = [](const KeyPacket& packet) { return packet.isProtected() && !packet.isGnuStub(); };
    return protectedPacket(key.primary) ||
           std::any_of(key.subkeys.begin(), key.subkeys.end(), [&](const Subkey& s) { return protectedPacket(s.key); });
}

std::uint32_t currentTime() { return static_cast<std::uint32_t>(std::time(nullptr)); }

std::vector<Key> publicKeyRing(const std::vector<WipedString>& keys) {
    if (keys.empty() || keys.size() > maximumRingSize) throw BridgeError("Invalid number of OpenPGP keys");
    std::vector<Key> ring;
    ring.reserve(keys.size());
    for (const auto& entry : keys) {
        Key key = parsedKey(entry, "key", "Unable to parse OpenPGP key");
        SecretsGuard guard(key);
        try {
            if (key.hasAnySecret()) {
                ring.push_back(key.publicPart());
            } else {
                ring.push_back(std::move(key));
            }
        } catch (const Error& error) {
            failWrapping("Unable to add OpenPGP key", error);
        }
    }
    return ring;
}

std::vector<Key> privateKeyRing(const std::vector<WipedString>& privateKeys,
                                const std::vector<WipedString>& passphrases) {
    if (privateKeys.empty() || privateKeys.size() > maximumRingSize) {
        throw BridgeError("Invalid number of private OpenPGP keys");
    }
    if (!passphrases.empty() && passphrases.size() != privateKeys.size()) {
        throw BridgeError("Private key and passphrase counts differ");
    }
    std::vector<Key> ring;
    ring.reserve(privateKeys.size());
    try {
        for (std::size_t i = 0; i < privateKeys.size(); ++i) {
            ring.push_back(unlockedPrivateKey(privateKeys[i], passphrases.empty() ? "" : passphrases[i]));
        }
    } catch (...) {
        for (auto& key : ring)
            key.clearSecrets();
        throw;
    }
    return ring;
}

Key unlockedPrivateKey(std::string_view privateKey, std::string_view passphrase) {
    Key key = parsedKey(privateKey, "private key", "Unable to parse private OpenPGP key");
    // No guard here: the key is returned, and a guard on it would clear
    // the very object the caller receives.
    try {
        if (!key.hasSecret()) throw BridgeError("The selected OpenPGP key has no private material");
        if (!key.isLocked()) return key;
        if (passphrase.empty()) throw BridgeError("The private OpenPGP key requires a passphrase");
        const SecureBuffer passphraseBytes = decodeBounded(passphrase, DecodingLimits::passphrase, "passphrase");
        try {
            key.unlock(passphraseBytes.view());
        } catch (const Error&) {
            // The library's reason would tell a guesser which check failed.
            throw BridgeError("Unable to unlock the private OpenPGP key");
        }
    } catch (...) {
        key.clearSecrets();
        throw;
    }
    return key;
}

std::string algorithmName(int algorithm) {
    switch (algorithm) {
    case 1:
    case 2:
    case 3: return "RSA";
    case 16: return "ElGamal";
    case 17: return "DSA";
    case 18: return "ECDH";
    case 19: return "ECDSA";
    case 22: return "EdDSA";
    case 25: return "X25519";
    case 26: return "X448";
    case 27: return "Ed25519";
    case 28: return "Ed448";
    default: return "OpenPGP algorithm " + std::to_string(algorithm);
    }
}

KeyMetadata metadataForKey(const Key& key) {
    const std::uint32_t now = currentTime();
    if (key.primary.publicFields.empty()) throw BridgeError("OpenPGP key has no primary key");
    KeyMetadata metadata;

    for (const UserId* userId : key.validUserIds(now)) {
        if (!userId->isAttribute && !key.userIdIsRevoked(*userId, now)) metadata.userIDs.push_back(userId->text());
    }
    std::sort(metadata.userIDs.begin(), metadata.userIDs.end());
    if (const UserId* primary = key.primaryUserId(now); primary != nullptr && !primary->isAttribute) {
        const auto found = std::find(metadata.userIDs.begin(), metadata.userIDs.end(), primary->text());
        if (found != metadata.userIDs.end()) std::rotate(metadata.userIDs.begin(), found, found + 1);
    }
    if (metadata.userIDs.empty()) metadata.userIDs.push_back("Unknown");

    metadata.keySize = key.primary.bitLength();
    if (const Signature* selfSignature = key.primarySelfSignature(std::nullopt)) {
        if (const auto lifetime = selfSignature->keyExpirationTime(); lifetime && *lifetime != 0) {
            metadata.expiresAt = std::int64_t{key.primary.created} + *lifetime;
        }
    }
    metadata.isLocked = isPassphraseProtected(key);

    auto collect = [&](std::string value) {
        if (value.empty()) return;
        if (std::find(metadata.keyIdentifiers.begin(), metadata.keyIdentifiers.end(), value) !=
            metadata.keyIdentifiers.end()) {
            return;
        }
        metadata.keyIdentifiers.push_back(std::move(value));
    };
    metadata.fingerprint = key.primary.fingerprintHex();
    metadata.keyID = key.primary.keyIdHex();
    collect(metadata.fingerprint);
    collect(metadata.keyID);
    // A subkey the primary never bound is not the key's own, whatever
    // packets sit in the certificate; a bound one stays listed after it
    // expires or is revoked, since older messages still name it.
    for (const auto& subkey : key.subkeys) {
        if (!key.subkeyIsBound(subkey)) continue;
        collect(subkey.key.fingerprintHex());
        collect(subkey.key.keyIdHex());
    }

    metadata.algorithm = algorithmName(static_cast<int>(key.primary.algorithm));
    metadata.createdAt = key.primary.created;
    metadata.hasSecretKey = key.hasSecret();
    metadata.isRevoked = key.isRevoked(now);
    metadata.isExpired = key.isExpired(now);
    metadata.canEncrypt = key.canEncrypt(now);
    metadata.canSign = key.canSign(now);
    metadata.packetVersion = key.version();
    return metadata;
}

KeyProtection protectionForVersion(std::uint8_t version) {
    return version == 6 ? KeyProtection::rfc9580() : KeyProtection::rfc4880();
}

SignatureConfig lifecycleConfig(const Key& key) {
    SignatureConfig config;
    const bool modern = key.version() == 6;
    config.hash = modern ? HashAlgorithm::sha512 : HashAlgorithm::sha256;
    config.preferences = modern ? Preferences::rfc9580() : Preferences::rfc4880();
    config.time = currentTime();
    config.keyLifetime = 0;
    return config;
}

WipedString armoredBase64(const Key& key, bool withSecret) {
    std::string armored = key.armored(withSecret);
    WipedString encoded(base64Encode(view(armored)));
    clearBytes(armored);
    return encoded;
}

Response keyResponse(const Key& key, const std::string& privateFailure, const std::string& publicFailure) {
    Response response;
    response.key = metadataForKey(key);
    try {
        response.privateKey = armoredBase64(key, true);
    } catch (const Error& error) {
        failWrapping(privateFailure, error);
    }
    try {
        response.publicKey = armoredBase64(key, false);
    } catch (const Error& error) {
        failWrapping(publicFailure, error);
    }
    return response;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string revocationReasonText(std::string_view reason) {
    const auto text = trimmed(reason);
    std::size_t codePoints = 0;
    std::size_t end = 0;
    // A code point starts at every byte that is not a UTF-8 continuation byte.
    for (; end < text.size(); ++end) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && codePoints++ == 512) break;
    }
    return std::string(text.substr(0, end));
}

RevocationReason revocationReasonFromCode(std::int64_t code) {
    switch (code) {
    case 1: return RevocationReason::superseded;
    case 2: return RevocationReason::compromised;
    case 3: return RevocationReason::retired;
    default: return RevocationReason::noReason;
    }
}

} // namespace openpgp::bridge
