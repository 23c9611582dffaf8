#include "openpgp/SignatureCrypto.h"

#include "openpgp/ByteReader.h"
#include "openpgp/Error.h"
#include "openpgp/KeyMaterial.h"

#include <algorithm>

namespace openpgp {

namespace {

std::size_t saltSize(HashAlgorithm hash) {
    switch (hash) {
    case HashAlgorithm::sha224:
    case HashAlgorithm::sha256:
    case HashAlgorithm::sha3_256: return 16;
    case HashAlgorithm::sha384: return 24;
    case HashAlgorithm::sha512:
    case HashAlgorithm::sha3_512: return 32;
    default: return 0;
    }
}

Bytes trailerOf(const Signature& signature) {
    Bytes hashedPart;
    hashedPart.push_back(signature.version);
    hashedPart.push_back(static_cast<std::uint8_t>(signature.type));
    hashedPart.push_back(static_cast<std::uint8_t>(signature.publicKeyAlgorithm));
    hashedPart.push_back(static_cast<std::uint8_t>(signature.hashAlgorithm));
    // The serialised signature holds the hashed area with its length right
    // after these four octets; reuse it so the two cannot disagree.
    Bytes serialized = signature.serialize();
    std::size_t lengthSize = signature.version == 6 ? 4 : 2;
    ByteReader reader(serialized);
    reader.take(4);
    std::size_t hashedSize = lengthSize == 4 ? reader.u32() : reader.u16();
    hashedPart.insert(hashedPart.end(), serialized.begin() + 4,
                      serialized.begin() + 4 + static_cast<std::ptrdiff_t>(lengthSize + hashedSize));
    Bytes trailer = hashedPart;
    trailer.push_back(signature.version);
    trailer.push_back(0xFF);
    appendU32(trailer, static_cast<std::uint32_t>(hashedPart.size()));
    return trailer;
}

// Subpackets whose meaning this library knows. A critical subpacket outside
// this set, or a critical notation (no notation is understood), makes the
// signature invalid, as the standard requires.
bool understood(SubpacketType type) {
    switch (type) {
    case SubpacketType::creationTime:
    case SubpacketType::expirationTime:
    case SubpacketType::exportable:
    case SubpacketType::trust:
    case SubpacketType::revocable:
    case SubpacketType::keyExpirationTime:
    case SubpacketType::preferredSymmetric:
    case SubpacketType::revocationKey:
    case SubpacketType::issuerKeyId:
    case SubpacketType::preferredHash:
    case SubpacketType::preferredCompression:
    case SubpacketType::keyServerPreferences:
    case SubpacketType::preferredKeyServer:
    case SubpacketType::primaryUserId:
    case SubpacketType::policyUri:
    case SubpacketType::keyFlags:
    case SubpacketType::signersUserId:
    case SubpacketType::revocationReason:
    case SubpacketType::features:
    case SubpacketType::signatureTarget:
    case SubpacketType::embeddedSignature:
    case SubpacketType::issuerFingerprint:
    case SubpacketType::intendedRecipient:
    case SubpacketType::preferredAeadSuites: return true;
    default: return false;
    }
}

bool wellFormed(const Signature& signature) {
    // The creation time must be signed; without it no validity period exists.
    if (!signature.creationTime()) {
        return false;
    }
    return std::none_of(signature.hashed.begin(), signature.hashed.end(),
                        [](const Subpacket& subpacket) { return subpacket.critical && !understood(subpacket.type); });
}

} // namespace

SignatureHasher::SignatureHasher(const Signature& signature) : hash_(signature.hashAlgorithm) {
    if (signature.version == 6) {
        hash_.update(signature.salt);
    }
}

void SignatureHasher::update(ByteView data) { hash_.update(data); }

void SignatureHasher::updateTarget(const SignedTarget& target) {
    if (target.primary != nullptr) {
        hashKeyPacket(hash_, *target.primary);
    }
    if (target.subkey != nullptr) {
        hashKeyPacket(hash_, *target.subkey);
    }
    if (target.userId != nullptr) {
        Bytes prefix{static_cast<std::uint8_t>(target.userAttribute ? 0xD1 : 0xB4)};
        appendU32(prefix, static_cast<std::uint32_t>(target.userId->size()));
        hash_.update(prefix);
        hash_.update(*target.userId);
    }
}

Bytes SignatureHasher::finish(const Signature& signature) {
    hash_.update(trailerOf(signature));
    return hash_.finish();
}

Bytes signatureDigest(const Signature& signature, const SignedTarget& target) {
    SignatureHasher hasher(signature);
    hasher.updateTarget(target);
    return hasher.finish(signature);
}

void prepareSignature(Signature& signature, const KeyPacket& signer, std::uint32_t now) {
    if (!isSigningAlgorithm(signer.algorithm)) {
        throw Error(ErrorCode::invalidArgument, "The key cannot make signatures");
    }
    signature.version = signer.version;
    signature.publicKeyAlgorithm = signer.algorithm;
    if (signature.version == 6) {
        std::size_t size = saltSize(signature.hashAlgorithm);
        if (size == 0) {
            throw Error(ErrorCode::unsupported, "Unsupported hash for a version 6 signature");
        }
        SecureBuffer salt = SecureBuffer::random(size);
        signature.salt.assign(salt.data(), salt.data() + salt.size());
    } else {
        signature.salt.clear();
    }
    if (!signature.creationTime()) {
        Bytes time;
        appendU32(time, now);
        signature.hashed.insert(signature.hashed.begin(), Subpacket{SubpacketType::creationTime, false, time});
    }
    Bytes print{signer.version};
    Bytes fingerprint = signer.fingerprint();
    print.insert(print.end(), fingerprint.begin(), fingerprint.end());
    signature.remove(SubpacketType::issuerFingerprint);
    signature.remove(SubpacketType::issuerKeyId);
    signature.set(SubpacketType::issuerFingerprint, print);
    if (signer.version != 6) {
        signature.set(SubpacketType::issuerKeyId, signer.keyId());
    }
}

void signHashed(Signature& signature, const KeyPacket& signer, SignatureHasher& hasher) {
    if (!signer.secretAvailable()) {
        throw Error(ErrorCode::missingSecret, "The signing key's secret is not available");
    }
    Bytes digest = hasher.finish(signature);
    signature.hashPrefix[0] = digest[0];
    signature.hashPrefix[1] = digest[1];
    signature.fields = signDigest(signer, signature.hashAlgorithm, digest);
    signature.verified = true;
}

void signSignature(Signature& signature, const KeyPacket& signer, const SignedTarget& target, std::uint32_t now) {
    if (!signer.secretAvailable()) {
        throw Error(ErrorCode::missingSecret, "The signing key's secret is not available");
    }
    prepareSignature(signature, signer, now);
    SignatureHasher hasher(signature);
    hasher.updateTarget(target);
    signHashed(signature, signer, hasher);
}

bool verifyHashed(const Signature& signature, const KeyPacket& signer, SignatureHasher& hasher) {
    if (signature.publicKeyAlgorithm != signer.algorithm || !wellFormed(signature)) {
        return false;
    }
    // Version 6 keys make only version 6 signatures and the other way round.
    if ((signature.version == 6) != (signer.version == 6)) {
        return false;
    }
    if (signature.version == 6 && signature.salt.size() != saltSize(signature.hashAlgorithm)) {
        return false;
    }
    // SHA-1 collisions are practical. Key signatures made before they were
    // (February 2023) stay acceptable, as keys people hold still carry
    // them; anything newer, any data signature and MD5 are refused.
    if (signature.hashAlgorithm == HashAlgorithm::md5) {
        return false;
    }
    if (hashSize(signature.hashAlgorithm) < 28) {
        constexpr std::uint32_t sha1Cutoff = 1675209600;
        auto type = static_cast<std::uint8_t>(signature.type);
        bool keySignature = type >= 0x10 && type <= 0x30;
        if (!keySignature || signature.creationTime().value_or(0) >= sha1Cutoff) {
            return false;
        }
    }
    Bytes digest;
    try {
        digest = hasher.finish(signature);
    } catch (const Error&) {
        return false;
    }
    return verifyDigest(signer, signature.hashAlgorithm, digest, signature.fields);
}

bool verifySignature(const Signature& signature, const KeyPacket& signer, const SignedTarget& target) {
    try {
        SignatureHasher hasher(signature);
        hasher.updateTarget(target);
        return verifyHashed(signature, signer, hasher);
    } catch (const Error&) {
        return false;
    }
}

} // namespace openpgp
