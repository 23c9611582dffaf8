#include "openpgp/Algorithms.h"

#include <algorithm>
#include <array>

namespace openpgp {

namespace {

struct CurveEntry {
    Curve curve;
    std::array<std::uint8_t, 10> oid;
    std::size_t size;
    unsigned bits;
};

constexpr CurveEntry curves[] = {
    {Curve::nistP256, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, 8, 256},
    {Curve::nistP384, {0x2B, 0x81, 0x04, 0x00, 0x22}, 5, 384},
    {Curve::nistP521, {0x2B, 0x81, 0x04, 0x00, 0x23}, 5, 521},
    {Curve::ed25519Legacy, {0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0F, 0x01}, 9, 255},
    {Curve::curve25519Legacy, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x97, 0x55, 0x01, 0x05, 0x01}, 10, 255},
    {Curve::ed448Legacy, {0x2B, 0x65, 0x71}, 3, 448},
    {Curve::x448Legacy, {0x2B, 0x65, 0x6F}, 3, 448},
    {Curve::brainpoolP256, {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07}, 9, 256},
    {Curve::brainpoolP384, {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B}, 9, 384},
    {Curve::brainpoolP512, {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D}, 9, 512},
};

} // namespace

bool isSigningAlgorithm(PublicKeyAlgorithm algorithm) noexcept {
    switch (algorithm) {
    case PublicKeyAlgorithm::rsa:
    case PublicKeyAlgorithm::rsaSignOnly:
    case PublicKeyAlgorithm::dsa:
    case PublicKeyAlgorithm::ecdsa:
    case PublicKeyAlgorithm::eddsaLegacy:
    case PublicKeyAlgorithm::ed25519:
    case PublicKeyAlgorithm::ed448: return true;
    default: return false;
    }
}

bool isEncryptionAlgorithm(PublicKeyAlgorithm algorithm) noexcept {
    switch (algorithm) {
    case PublicKeyAlgorithm::rsa:
    case PublicKeyAlgorithm::rsaEncryptOnly:
    case PublicKeyAlgorithm::elgamal:
    case PublicKeyAlgorithm::ecdh:
    case PublicKeyAlgorithm::x25519:
    case PublicKeyAlgorithm::x448: return true;
    default: return false;
    }
}

std::size_t hashSize(HashAlgorithm algorithm) noexcept {
    switch (algorithm) {
    case HashAlgorithm::md5: return 16;
    case HashAlgorithm::sha1:
    case HashAlgorithm::ripemd160: return 20;
    case HashAlgorithm::sha224: return 28;
    case HashAlgorithm::sha256:
    case HashAlgorithm::sha3_256: return 32;
    case HashAlgorithm::sha384: return 48;
    case HashAlgorithm::sha512:
    case HashAlgorithm::sha3_512: return 64;
    }
    return 0;
}

std::size_t cipherKeySize(SymmetricAlgorithm algorithm) noexcept {
    switch (algorithm) {
    case SymmetricAlgorithm::aes128: return 16;
    case SymmetricAlgorithm::aes192: return 24;
    case SymmetricAlgorithm::aes256: return 32;
    default: return 0;
    }
}

std::size_t cipherBlockSize(SymmetricAlgorithm algorithm) noexcept { return cipherKeySize(algorithm) == 0 ? 0 : 16; }

std::size_t aeadNonceSize(AeadAlgorithm algorithm) noexcept {
    switch (algorithm) {
    case AeadAlgorithm::eax: return 16;
    case AeadAlgorithm::ocb: return 15;
    case AeadAlgorithm::gcm: return 12;
    }
    return 0;
}

ByteView curveOid(Curve curve) noexcept {
    for (const auto& entry : curves) {
        if (entry.curve == curve) {
            return {entry.oid.data(), entry.size};
        }
    }
    return {};
}

Curve curveFromOid(ByteView oid) noexcept {
    for (const auto& entry : curves) {
        if (entry.size == oid.size() && std::equal(oid.begin(), oid.end(), entry.oid.begin())) {
            return entry.curve;
        }
    }
    return Curve::unknown;
}

unsigned curveBits(Curve curve) noexcept {
    for (const auto& entry : curves) {
        if (entry.curve == curve) {
            return entry.bits;
        }
    }
    return 0;
}

} // namespace openpgp
