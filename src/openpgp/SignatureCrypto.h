#pragma once

#include <cstdint>
#include <vector>

#include "openpgp/Hash.h"
#include "openpgp/KeyPacket.h"
#include "openpgp/Signature.h"

namespace openpgp {

// What a signature covers. Key signatures set primary (and subkey or userId);
// document signatures feed their data through SignatureHasher instead.
struct SignedTarget {
    const KeyPacket* primary = nullptr;
    const KeyPacket* subkey = nullptr;
    const Bytes* userId = nullptr;
    bool userAttribute = false;
};

// Hashes signed data incrementally: the version 6 salt first, then update()
// with the (already canonical) data, then the signature's trailer in finish().
class SignatureHasher {
public:
    explicit SignatureHasher(const Signature& signature);
    void update(ByteView data);
    void updateTarget(const SignedTarget& target);
    Bytes finish(const Signature& signature);

private:
    Hash hash_;
};

// The digest a key signature is made over.
Bytes signatureDigest(const Signature& signature, const SignedTarget& target);

// Completes and signs: sets the version from the signer, the public-key
// algorithm, a fresh salt for version 6, the creation time (when absent),
// the issuer fingerprint (and key ID for version 4), the hash prefix and the
// signature fields. Throws Error(missingSecret) when the secret is unavailable.
void signSignature(Signature& signature, const KeyPacket& signer, const SignedTarget& target, std::uint32_t now);
// As signSignature, for data that a SignatureHasher has already taken in.
void signHashed(Signature& signature, const KeyPacket& signer, SignatureHasher& hasher);
// Prepares the fields that enter the hash (version, algorithm, salt, time,
// issuer); call before feeding a SignatureHasher for signHashed.
void prepareSignature(Signature& signature, const KeyPacket& signer, std::uint32_t now);

bool verifySignature(const Signature& signature, const KeyPacket& signer, const SignedTarget& target);
bool verifyHashed(const Signature& signature, const KeyPacket& signer, SignatureHasher& hasher);

// The public-key primitive over a finished digest.
std::vector<Bytes> signDigest(const KeyPacket& signer, HashAlgorithm hash, ByteView digest);
bool verifyDigest(const KeyPacket& signer, HashAlgorithm hash, ByteView digest, const std::vector<Bytes>& fields);

} // namespace openpgp
