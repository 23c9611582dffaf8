#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "openpgp/Key.h"

namespace openpgp {

enum class KeyType {
    rsa,
    eddsaLegacy,          // version 4 EdDSA over Curve25519
    ecdhCurve25519Legacy, // version 4 ECDH over Curve25519
    ed25519,
    x25519,
    ed448,
    x448,
    ecdsaP256,
    ecdhP256,
};

// Algorithm preferences and features that self-signatures advertise.
struct Preferences {
    std::vector<SymmetricAlgorithm> symmetric;
    std::vector<HashAlgorithm> hash;
    std::vector<CompressionAlgorithm> compression;
    std::vector<std::pair<SymmetricAlgorithm, AeadAlgorithm>> aeadSuites;
    std::uint8_t features = 0x01; // SEIPD version 1; 0x08 adds version 2
    bool keyServerNoModify = true;

    static Preferences rfc4880(); // AES-256 first, SHA-256 first, ZLIB first
    static Preferences rfc9580(); // as above with SHA-512 first and OCB suites
};

// Settings every signature of one operation shares.
struct SignatureConfig {
    HashAlgorithm hash = HashAlgorithm::sha256;
    std::uint32_t time = 0;        // creation time of keys and signatures
    std::uint32_t keyLifetime = 0; // seconds after key creation; 0 = none
    Preferences preferences = Preferences::rfc4880();
};

// A fresh key packet with its secret in the clear.
KeyPacket generateKeyPacket(KeyType type, unsigned rsaBits, std::uint8_t version, std::uint32_t created,
                            bool isSubkey);

struct KeyGenerationOptions {
    std::uint8_t version = 4;
    KeyType primaryType = KeyType::rsa;
    KeyType subkeyType = KeyType::rsa;
    unsigned rsaBits = 3072;
    std::string userId; // empty: none (version 6 keys may go without)
    SignatureConfig config;
};

// A primary key for certification and signing with one encryption subkey,
// the user ID self-certified (and for version 6 a direct-key signature that
// carries the preferences and expiry), unprotected.
Key generateKey(const KeyGenerationOptions& options);

} // namespace openpgp
