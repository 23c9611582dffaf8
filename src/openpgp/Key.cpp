#include "openpgp/Key.h"

#include "openpgp/Armor.h"
#include "openpgp/Error.h"
#include "openpgp/SignatureCrypto.h"

#include <algorithm>

namespace openpgp {

namespace {

using When = std::optional<std::uint32_t>;

bool verifiedOnce(const Signature& signature, const KeyPacket& signer, const SignedTarget& target) {
    if (!signature.verified) {
        signature.verified = verifySignature(signature, signer, target);
    }
    return *signature.verified;
}

// Made no later than `now` and not past its own expiry; any time without `now`.
bool inForce(const Signature& signature, When now) {
    if (!now) {
        return true;
    }
    if (signature.creationTime().value_or(0) > *now) {
        return false;
    }
    return !signature.isExpiredAt(*now);
}

const Signature* latest(const std::vector<const Signature*>& candidates) {
    const Signature* best = nullptr;
    for (const Signature* signature : candidates) {
        if (best == nullptr || signature->creationTime().value_or(0) >= best->creationTime().value_or(0)) {
            best = signature;
        }
    }
    return best;
}

bool keyLifetimeEnded(const KeyPacket& key, const Signature& signature, std::uint32_t now) {
    auto lifetime = signature.keyExpirationTime();
    return lifetime && *lifetime != 0 && std::uint64_t{key.created} + *lifetime <= now;
}

std::uint8_t defaultFlags(PublicKeyAlgorithm algorithm) {
    std::uint8_t flags = 0;
    if (isSigningAlgorithm(algorithm)) {
        flags |= keyFlagCertify | keyFlagSign;
    }
    if (isEncryptionAlgorithm(algorithm)) {
        flags |= keyFlagEncryptCommunications | keyFlagEncryptStorage;
    }
    return flags;
}

// DSA and ElGamal keys are read and their signatures checked, but this
// library makes nothing with them: they never count as usable.
bool usableForSigning(PublicKeyAlgorithm algorithm) {
    return isSigningAlgorithm(algorithm) && algorithm != PublicKeyAlgorithm::dsa;
}

bool usableForEncryption(PublicKeyAlgorithm algorithm) {
    return isEncryptionAlgorithm(algorithm) && algorithm != PublicKeyAlgorithm::elgamal;
}

template <typename Fn> void forEachComponent(Key& key, Fn fn) {
    fn(key.primary);
    for (auto& subkey : key.subkeys) {
        fn(subkey.key);
    }
}

} // namespace

bool Key::hasAnySecret() const noexcept {
    return primary.hasSecret ||
           std::any_of(subkeys.begin(), subkeys.end(), [](const Subkey& subkey) { return subkey.key.hasSecret; });
}

bool Key::isLocked() const noexcept {
    auto locked = [](const KeyPacket& key) {
        return key.isProtected() && !key.isGnuStub() && !key.secretAvailable();
    };
    return locked(primary) ||
           std::any_of(subkeys.begin(), subkeys.end(), [&](const Subkey& subkey) { return locked(subkey.key); });
}

Key Key::publicPart() const {
    Key copy = *this;
    forEachComponent(copy, [](KeyPacket& key) { key.stripSecret(); });
    return copy;
}

void Key::clearSecrets() noexcept {
    forEachComponent(*this, [](KeyPacket& key) { key.clearSecret(); });
}

void Key::unlock(ByteView passphrase) {
    std::vector<KeyPacket*> opened;
    try {
        forEachComponent(*this, [&](KeyPacket& key) {
            if (key.isProtected() && !key.isGnuStub() && !key.secretAvailable()) {
                key.unlock(passphrase);
                opened.push_back(&key);
            }
        });
    } catch (...) {
        for (KeyPacket* key : opened) {
            key->clearSecret();
        }
        throw;
    }
}

void Key::protect(ByteView passphrase, const KeyProtection& protection) {
    forEachComponent(*this, [&](KeyPacket& key) {
        if (key.secretAvailable()) {
            key.protect(passphrase, protection);
        }
    });
}

void Key::removeProtection() {
    forEachComponent(*this, [](KeyPacket& key) { key.removeProtection(); });
}

const Signature* Key::latestSelfCertification(const UserId& userId, When now) const {
    std::vector<const Signature*> candidates;
    SignedTarget target{&primary, nullptr, &userId.data, userId.isAttribute};
    for (const auto& signature : userId.selfCertifications) {
        if (inForce(signature, now) && verifiedOnce(signature, primary, target)) {
            candidates.push_back(&signature);
        }
    }
    return latest(candidates);
}

bool Key::userIdIsRevoked(const UserId& userId, std::uint32_t now) const {
    const Signature* certification = latestSelfCertification(userId, now);
    std::uint32_t certified = certification ? certification->creationTime().value_or(0) : 0;
    SignedTarget target{&primary, nullptr, &userId.data, userId.isAttribute};
    return std::any_of(userId.revocations.begin(), userId.revocations.end(), [&](const Signature& revocation) {
        // A self-certification made after the revocation brings the user ID back.
        std::uint32_t made = revocation.creationTime().value_or(0);
        return made <= now && made >= certified && verifiedOnce(revocation, primary, target);
    });
}

bool Key::userIdIsValid(const UserId& userId, std::uint32_t now) const {
    return latestSelfCertification(userId, now) != nullptr && !userIdIsRevoked(userId, now);
}

std::vector<const UserId*> Key::validUserIds(std::uint32_t now) const {
    std::vector<const UserId*> out;
    for (const auto& userId : userIds) {
        if (!userId.isAttribute && userIdIsValid(userId, now)) {
            out.push_back(&userId);
        }
    }
    return out;
}

const UserId* Key::primaryUserId(When now) const {
    const UserId* marked = nullptr;
    std::uint32_t markedTime = 0;
    const UserId* first = nullptr;
    for (const auto& userId : userIds) {
        if (userId.isAttribute) {
            continue;
        }
        const Signature* certification = latestSelfCertification(userId, now);
        if (certification == nullptr || (now && userIdIsRevoked(userId, *now))) {
            continue;
        }
        if (first == nullptr) {
            first = &userId;
        }
        std::uint32_t made = certification->creationTime().value_or(0);
        if (certification->primaryUserId().value_or(false) && (marked == nullptr || made > markedTime)) {
            marked = &userId;
            markedTime = made;
        }
    }
    return marked ? marked : first;
}

const UserId* Key::findUserId(std::string_view text) const {
    for (const auto& userId : userIds) {
        if (!userId.isAttribute && userId.text() == text) {
            return &userId;
        }
    }
    return nullptr;
}

const Signature* Key::latestDirectKeySignature(When now) const {
    std::vector<const Signature*> candidates;
    SignedTarget target{&primary};
    for (const auto& signature : directSignatures) {
        if (inForce(signature, now) && verifiedOnce(signature, primary, target)) {
            candidates.push_back(&signature);
        }
    }
    return latest(candidates);
}

const Signature* Key::primarySelfSignature(When now) const {
    if (primary.version == 6) {
        return latestDirectKeySignature(now);
    }
    const UserId* userId = primaryUserId(now);
    return userId ? latestSelfCertification(*userId, now) : nullptr;
}

std::optional<std::uint32_t> Key::expirationTime() const {
    const Signature* signature = primarySelfSignature(std::nullopt);
    if (signature == nullptr) {
        return std::nullopt;
    }
    auto lifetime = signature->keyExpirationTime();
    if (!lifetime || *lifetime == 0) {
        return std::nullopt;
    }
    std::uint64_t end = std::uint64_t{primary.created} + *lifetime;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFu));
}

bool Key::isRevoked(std::uint32_t now) const {
    SignedTarget target{&primary};
    return std::any_of(revocations.begin(), revocations.end(), [&](const Signature& revocation) {
        return revocation.creationTime().value_or(0) <= now && verifiedOnce(revocation, primary, target);
    });
}

bool Key::isExpired(std::uint32_t now) const {
    const Signature* signature = primarySelfSignature(now);
    if (signature != nullptr) {
        return keyLifetimeEnded(primary, *signature, now);
    }
    // No signature in force now: an expired one may be all that is left.
    signature = primarySelfSignature(std::nullopt);
    return signature != nullptr && keyLifetimeEnded(primary, *signature, now);
}

const Signature* Key::latestBinding(const Subkey& subkey, When now) const {
    std::vector<const Signature*> candidates;
    SignedTarget target{&primary, &subkey.key};
    for (const auto& signature : subkey.bindings) {
        if (!inForce(signature, now)) {
            continue;
        }
        // The cached result covers the back-signature as well: a signing
        // subkey must prove that it agrees to the binding.
        if (!signature.verified) {
            bool valid = verifySignature(signature, primary, target);
            std::uint8_t flags = signature.keyFlags().value_or(defaultFlags(subkey.key.algorithm));
            if (valid && (flags & keyFlagSign) && isSigningAlgorithm(subkey.key.algorithm)) {
                std::optional<Signature> back;
                try {
                    back = signature.embeddedSignature();
                } catch (const Error&) {
                }
                valid = back && back->type == SignatureType::primaryKeyBinding &&
                        verifySignature(*back, subkey.key, target);
            }
            signature.verified = valid;
        }
        if (*signature.verified) {
            candidates.push_back(&signature);
        }
    }
    return latest(candidates);
}

bool Key::subkeyIsRevoked(const Subkey& subkey, std::uint32_t now) const {
    SignedTarget target{&primary, &subkey.key};
    return std::any_of(subkey.revocations.begin(), subkey.revocations.end(), [&](const Signature& revocation) {
        return revocation.creationTime().value_or(0) <= now && verifiedOnce(revocation, primary, target);
    });
}

bool Key::subkeyIsValid(const Subkey& subkey, std::uint32_t now) const {
    const Signature* binding = latestBinding(subkey, now);
    return binding != nullptr && subkey.key.created <= now && !keyLifetimeEnded(subkey.key, *binding, now) &&
           !subkeyIsRevoked(subkey, now);
}

std::uint8_t Key::subkeyFlags(const Subkey& subkey, When now) const {
    const Signature* binding = latestBinding(subkey, now);
    if (binding == nullptr) {
        return 0;
    }
    return binding->keyFlags().value_or(defaultFlags(subkey.key.algorithm));
}

std::uint8_t Key::primaryFlags(When now) const {
    const Signature* signature = primarySelfSignature(now);
    if (signature != nullptr && signature->keyFlags()) {
        return *signature->keyFlags();
    }
    if (const Signature* direct = latestDirectKeySignature(now); direct != nullptr && direct->keyFlags()) {
        return *direct->keyFlags();
    }
    return signature ? defaultFlags(primary.algorithm) : 0;
}

namespace {

// Primary and subkeys that are valid now, carry one of the wanted flags and
// whose algorithm the use allows; nothing from a revoked or expired key.
std::vector<const KeyPacket*> usableKeys(const Key& key, std::uint32_t now, std::uint8_t wanted,
                                         bool (*usable)(PublicKeyAlgorithm)) {
    std::vector<const KeyPacket*> out;
    if (key.isRevoked(now) || key.isExpired(now) || key.primarySelfSignature(now) == nullptr) {
        return out;
    }
    if ((key.primaryFlags(now) & wanted) && usable(key.primary.algorithm)) {
        out.push_back(&key.primary);
    }
    for (const auto& subkey : key.subkeys) {
        if (usable(subkey.key.algorithm) && key.subkeyIsValid(subkey, now) && (key.subkeyFlags(subkey, now) & wanted)) {
            out.push_back(&subkey.key);
        }
    }
    return out;
}

} // namespace

std::vector<const KeyPacket*> Key::encryptionKeys(std::uint32_t now) const {
    return usableKeys(*this, now, keyFlagEncryptCommunications | keyFlagEncryptStorage, usableForEncryption);
}

std::vector<const KeyPacket*> Key::signingKeys(std::uint32_t now) const {
    return usableKeys(*this, now, keyFlagSign, usableForSigning);
}

const KeyPacket* Key::findKey(ByteView idOrFingerprint) const {
    const Bytes wanted(idOrFingerprint.begin(), idOrFingerprint.end());
    auto matches = [&](const KeyPacket& key) { return wanted == key.keyId() || wanted == key.fingerprint(); };
    if (matches(primary)) {
        return &primary;
    }
    for (const auto& subkey : subkeys) {
        if (matches(subkey.key) && subkeyIsBound(subkey)) {
            return &subkey.key;
        }
    }
    return nullptr;
}

bool Key::maySign(const KeyPacket& signer, std::uint32_t signedAt, std::uint32_t now) const {
    if (isRevoked(now)) {
        return false;
    }
    if (&signer == &primary) {
        return (primaryFlags(now) & keyFlagSign) != 0;
    }
    for (const auto& subkey : subkeys) {
        if (&subkey.key != &signer) {
            continue;
        }
        const Signature* binding = latestBinding(subkey, now);
        return binding != nullptr && (subkeyFlags(subkey, now) & keyFlagSign) &&
               !keyLifetimeEnded(signer, *binding, signedAt) && !subkeyIsRevoked(subkey, now);
    }
    return false;
}

bool Key::mayDecrypt(const KeyPacket& packet) const {
    constexpr std::uint8_t encrypt = keyFlagEncryptCommunications | keyFlagEncryptStorage;
    if (&packet == &primary) {
        return (primaryFlags(std::nullopt) & encrypt) != 0;
    }
    for (const auto& subkey : subkeys) {
        if (&subkey.key == &packet) {
            return (subkeyFlags(subkey, std::nullopt) & encrypt) != 0;
        }
    }
    return false;
}

Bytes Key::serialize(bool withSecret) const {
    SecureBuffer out;
    auto put = [&](const Packet& packet) { writePacket(out, packet.tag, packet.body); };
    auto putSignatures = [&](const std::vector<Signature>& signatures) {
        for (const auto& signature : signatures) {
            put(signature.toPacket());
        }
    };
    put(primary.toPacket(withSecret));
    putSignatures(revocations);
    putSignatures(directSignatures);
    for (const auto& userId : userIds) {
        Packet packet;
        packet.tag = userId.isAttribute ? PacketTag::userAttribute : PacketTag::userId;
        packet.body = SecureBuffer(userId.data);
        put(packet);
        putSignatures(userId.revocations);
        putSignatures(userId.selfCertifications);
        putSignatures(userId.otherCertifications);
    }
    for (const auto& subkey : subkeys) {
        put(subkey.key.toPacket(withSecret));
        putSignatures(subkey.revocations);
        putSignatures(subkey.bindings);
    }
    return Bytes(out.data(), out.data() + out.size());
}

std::string Key::armored(bool withSecret) const {
    bool secret = withSecret && hasAnySecret();
    Bytes bytes = serialize(secret);
    std::string text = armor(secret ? armorPrivateKey : armorPublicKey, bytes, {}, primary.version != 6);
    wipe(bytes);
    return text;
}

} // namespace openpgp
