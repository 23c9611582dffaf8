#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "openpgp/SecureBuffer.h"

namespace openpgp {

enum class PublicKeyAlgorithm : std::uint8_t {
    rsa = 1,
    rsaEncryptOnly = 2,
    rsaSignOnly = 3,
    elgamal = 16,
    dsa = 17,
    ecdh = 18,
    ecdsa = 19,
    eddsaLegacy = 22,
    x25519 = 25,
    x448 = 26,
    ed25519 = 27,
    ed448 = 28,
};

enum class SymmetricAlgorithm : std::uint8_t {
    plaintext = 0,
    aes128 = 7,
    aes192 = 8,
    aes256 = 9,
};

enum class HashAlgorithm : std::uint8_t {
    md5 = 1,
    sha1 = 2,
    ripemd160 = 3,
    sha256 = 8,
    sha384 = 9,
    sha512 = 10,
    sha224 = 11,
    sha3_256 = 12,
    sha3_512 = 14,
};

enum class CompressionAlgorithm : std::uint8_t {
    uncompressed = 0,
    zip = 1,
    zlib = 2,
    bzip2 = 3,
};

enum class AeadAlgorithm : std::uint8_t {
    eax = 1,
    ocb = 2,
    gcm = 3,
};

// Elliptic curves that ECDSA, ECDH and the legacy EdDSA form name by OID.
enum class Curve : std::uint8_t {
    unknown,
    nistP256,
    nistP384,
    nistP521,
    ed25519Legacy,    // EdDSA over Curve25519 in the legacy v4 encoding
    curve25519Legacy, // ECDH over Curve25519 in the legacy v4 encoding
    ed448Legacy,
    x448Legacy,
    brainpoolP256,
    brainpoolP384,
    brainpoolP512,
};

bool isSigningAlgorithm(PublicKeyAlgorithm algorithm) noexcept;
bool isEncryptionAlgorithm(PublicKeyAlgorithm algorithm) noexcept;

// Digest size in bytes; 0 for an algorithm this library cannot compute.
std::size_t hashSize(HashAlgorithm algorithm) noexcept;
// Key size in bytes; 0 for an unsupported cipher.
std::size_t cipherKeySize(SymmetricAlgorithm algorithm) noexcept;
std::size_t cipherBlockSize(SymmetricAlgorithm algorithm) noexcept;
std::size_t aeadNonceSize(AeadAlgorithm algorithm) noexcept;

// The OID bytes (without the length octet) and back.
ByteView curveOid(Curve curve) noexcept;
Curve curveFromOid(ByteView oid) noexcept;
// Field size in bits, as reported for key sizes.
unsigned curveBits(Curve curve) noexcept;

} // namespace openpgp
