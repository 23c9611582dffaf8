#pragma once

#include <cstdint>

#include "openpgp/Algorithms.h"
#include "openpgp/Limits.h"
#include "openpgp/SecureBuffer.h"

namespace openpgp {

class ByteReader;

// A string-to-key specifier: how a passphrase becomes a key.
struct StringToKey {
    enum class Type : std::uint8_t {
        simple = 0,
        salted = 1,
        iteratedSalted = 3,
        argon2 = 4,
        gnu = 101, // GNU extension: the secret is absent (dummy) or on a card
    };

    Type type = Type::iteratedSalted;
    HashAlgorithm hash = HashAlgorithm::sha256;
    Bytes salt;                     // 8 bytes, or 16 for Argon2
    std::uint8_t codedCount = 0;    // iterated and salted
    std::uint8_t passes = 0;        // Argon2 t
    std::uint8_t parallelism = 0;   // Argon2 p
    std::uint8_t memoryExponent = 0; // Argon2 m = 2^memoryExponent KiB
    std::uint8_t gnuMode = 0;       // 1 dummy (no secret), 2 divert to card

    bool isGnuStub() const noexcept { return type == Type::gnu; }
    std::size_t iterationCount() const noexcept;

    // Throws Error(unsupported) for a GNU stub, which holds no secret.
    SecureBuffer deriveKey(ByteView passphrase, std::size_t keySize) const;

    static StringToKey read(ByteReader& reader, const Limits& limits = {});
    void write(Bytes& out) const;

    // Fresh specifiers with random salts.
    static StringToKey iterated(HashAlgorithm hash, std::uint8_t codedCount);
    static StringToKey argon2(std::uint8_t passes, std::uint8_t parallelism, std::uint8_t memoryExponent);
};

} // namespace openpgp
