// libFuzzer target for the packet parser, armor reader and key grammar;
// built and run by tests/openpgp/run-fuzz. The first byte picks where the
// input is cut in two, so that resuming after "need more" is fuzzed too.

#include "openpgp/Armor.h"
#include "openpgp/Error.h"
#include "openpgp/Key.h"
#include "openpgp/Packet.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    openpgp::ByteView input(data + 1, size - 1);
    std::size_t cut = input.empty() ? 0 : data[0] % (input.size() + 1);
    openpgp::Limits limits;
    limits.maximumInputSize = 1u << 20;
    limits.maximumPacketLength = 1u << 16;
    limits.maximumKeyCount = 64;
    limits.maximumKeyMemory = 256u * 1024;
    limits.maximumCertificationMemory = 64u * 1024;
    limits.maximumSubpacketCount = 64;
    limits.maximumMpiBits = 8192;
    limits.maximumArgon2MemoryExponent = 12;

    try {
        openpgp::PacketParser parser(limits);
        parser.feed(input.first(cut));
        while (parser.next()) {}
        parser.feed(input.subspan(cut));
        parser.finish();
        while (parser.next()) {}
    } catch (const openpgp::Error&) {}

    try {
        for (const auto& key : openpgp::parseKeys(input, limits)) {
            // A fixed time keeps runs reproducible; every query must cope
            // with whatever signatures the key holds.
            constexpr std::uint32_t now = 1700000000;
            (void)key.validUserIds(now);
            (void)key.primaryUserId(now);
            (void)key.expirationTime();
            (void)key.isRevoked(now);
            (void)key.canEncrypt(now);
            (void)key.canSign(now);
            (void)key.isLocked();
            (void)key.primary.fingerprintHex();
            (void)key.primary.bitLength();
            for (const auto& subkey : key.subkeys) {
                (void)subkey.key.keyIdHex();
            }
            (void)openpgp::parseKeys(key.serialize(true), limits);
        }
    } catch (const openpgp::Error&) {}
    return 0;
}
