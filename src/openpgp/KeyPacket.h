#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "openpgp/Algorithms.h"
#include "openpgp/Limits.h"
#include "openpgp/Packet.h"
#include "openpgp/SecureBuffer.h"
#include "openpgp/StringToKey.h"

namespace openpgp {

// How a secret key is protected with a passphrase.
struct KeyProtection {
    bool aead = false; // usage 253 (AEAD) rather than 254 (CFB with SHA-1 check)
    SymmetricAlgorithm cipher = SymmetricAlgorithm::aes128;
    AeadAlgorithm aeadAlgorithm = AeadAlgorithm::ocb;
    StringToKey s2k;

    // CFB, AES-128, iterated and salted SHA-256 with coded count 224.
    static KeyProtection rfc4880();
    // OCB, AES-128, Argon2 with 3 passes, parallelism 4 and 2^16 KiB.
    static KeyProtection rfc9580();
};

// One key or subkey packet, public and, when present, secret.
class KeyPacket {
public:
    std::uint8_t version = 4;
    std::uint32_t created = 0;
    PublicKeyAlgorithm algorithm = PublicKeyAlgorithm::rsa;
    bool isSubkey = false;

    // Public fields. RSA: n, e; DSA: p, q, g, y; ElGamal: p, g, y (as MPI
    // magnitudes). ECDSA, ECDH, legacy EdDSA: one entry, the curve point as
    // its MPI bytes. X25519, X448, Ed25519, Ed448: one entry, the native key.
    std::vector<Bytes> publicFields;
    Curve curve = Curve::unknown;
    Bytes curveOidBytes;   // kept as read, so an unknown curve round-trips
    Bytes kdfParameters;   // ECDH: the KDF parameter field after its length octet

    // Secret part. secretUsage is the string-to-key usage octet: 0 plain,
    // 253 AEAD, 254 CFB with SHA-1, 255 CFB with checksum, other: legacy cipher.
    bool hasSecret = false;
    std::uint8_t secretUsage = 0;
    SymmetricAlgorithm protectionCipher = SymmetricAlgorithm::plaintext;
    AeadAlgorithm protectionAead = AeadAlgorithm::ocb;
    StringToKey s2k;
    Bytes iv;
    Bytes encryptedSecret;      // the protected form, kept as read
    SecureBuffer secretFields;  // cleartext secret fields once unlocked (no check value)

    bool isProtected() const noexcept { return hasSecret && secretUsage != 0; }
    bool isGnuStub() const noexcept;
    // Secret usable now: present, not a stub, and unprotected or unlocked.
    bool secretAvailable() const noexcept;

    Bytes fingerprint() const;
    Bytes keyId() const;
    std::string fingerprintHex() const; // upper case
    std::string keyIdHex() const;       // 16 upper-case digits
    unsigned bitLength() const;

    // The public key packet's body, as hashed into fingerprints and signatures.
    Bytes publicBody() const;
    // The secret key packet's body, in its protected form when protected.
    SecureBuffer secretBody() const;
    Packet toPacket(bool withSecret) const;

    static KeyPacket parse(const Packet& packet, const Limits& limits = {});

    // Opens a protected secret. Throws Error(wrongPassphrase) when the check
    // value or AEAD tag fails; a GNU stub stays as it is.
    void unlock(ByteView passphrase);
    // Replaces the protection of an available secret (or protects a plain one).
    void protect(ByteView passphrase, const KeyProtection& protection);
    // Drops the protection: the secret is stored in the clear on write.
    void removeProtection();
    // Wipes the cleartext secret; a protected key keeps its protected form.
    void clearSecret() noexcept;
    // Removes all secret material, leaving the public key.
    void stripSecret() noexcept;
};

} // namespace openpgp
