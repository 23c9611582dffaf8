#pragma once

#include <cstddef>

namespace openpgp {

// Every bound the parsers enforce, named so that callers (and the fuzz
// target) can tighten them. Passing one is an Error with limitExceeded.
struct Limits {
    // Bytes of input that a single parse accepts, armored or binary.
    std::size_t maximumInputSize = 96u * 1024 * 1024;
    // Body of one packet, partial-length chunks included.
    std::size_t maximumPacketLength = 64u * 1024 * 1024;
    // Packets inside packets (compressed or encrypted containers).
    std::size_t maximumNestingDepth = 8;
    // Keys in one keyring export.
    std::size_t maximumKeyCount = 100'000;
    // Memory the parsed packets of one key may take, estimated from what
    // each holds. The key's own packets (user IDs, subkeys, self-signatures)
    // are refused past `maximumKeyMemory`. Certifications by other keys are
    // kept while they fit `maximumCertificationMemory` and dropped past it:
    // nothing here verifies with them, and a well-connected certificate
    // carries thousands, so it still imports.
    std::size_t maximumKeyMemory = 16u * 1024 * 1024;
    std::size_t maximumCertificationMemory = 32u * 1024 * 1024;
    // Subpackets in one signature's hashed or unhashed area.
    std::size_t maximumSubpacketCount = 512;
    // Bits of an RSA, DSA or ElGamal number.
    std::size_t maximumMpiBits = 16384;
    // Argon2 memory a key may ask for (2^exponent KiB). 2^21 KiB (2 GiB) is
    // the largest setting the standard recommends; more would make an unlock
    // a denial of service rather than protection.
    unsigned maximumArgon2MemoryExponent = 21;
    // Iterated-and-salted byte count is bounded by its own coding (65011712).
};

} // namespace openpgp
