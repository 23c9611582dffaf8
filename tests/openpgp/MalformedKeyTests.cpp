// Broken keys give an Error with a fitting code, never a crash or a key
// that claims more than its bytes hold.
#include "TestSupport.h"

#include "openpgp/Armor.h"
#include "openpgp/Error.h"
#include "openpgp/KeyGeneration.h"
#include "openpgp/Packet.h"

#include <gtest/gtest.h>

namespace openpgp {
namespace {

using test::codeOf;

Key smallKey() {
    KeyGenerationOptions options;
    options.primaryType = KeyType::eddsaLegacy;
    options.subkeyType = KeyType::ecdhCurve25519Legacy;
    options.userId = "M <m@example.org>";
    return generateKey(options);
}

Bytes withPacketBody(const Bytes& key, std::size_t index, auto&& change) {
    std::vector<Packet> packets = parsePackets(key);
    Bytes out;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        Bytes body(packets[i].body.data(), packets[i].body.data() + packets[i].body.size());
        if (i == index) {
            change(body);
        }
        writePacket(out, packets[i].tag, body);
    }
    return out;
}

TEST(MalformedKey, EachBreakageGivesItsError) {
    Key key = smallKey();
    Bytes secret = key.serialize(true);
    Bytes pub = key.serialize(false);
    Bytes twoKeys = pub;
    twoKeys.insert(twoKeys.end(), pub.begin(), pub.end());
    Limits oneKey;
    oneKey.maximumKeyCount = 1;
    std::vector<Packet> packets = parsePackets(pub);
    Bytes startsWithSignature;
    writePacket(startsWithSignature, packets[2].tag, packets[2].body);
    writePacket(startsWithSignature, packets[0].tag, packets[0].body);
    Bytes literalInside = pub;
    writePacket(literalInside, PacketTag::literalData, Bytes{'b', 0, 0, 0, 0, 0});

    struct Case {
        const char* name;
        Bytes input;
        ErrorCode code;
        Limits limits = {};
    };
    std::vector<Case> cases = {
        {"empty", {}, ErrorCode::malformed},
        {"cut in the middle", Bytes(pub.begin(), pub.begin() + static_cast<std::ptrdiff_t>(pub.size() / 2)),
         ErrorCode::truncated},
        {"starts with a signature", startsWithSignature, ErrorCode::malformed},
        {"version 3 key", withPacketBody(pub, 0, [](Bytes& body) { body[0] = 3; }), ErrorCode::unsupported},
        {"MPI longer than the packet", withPacketBody(pub, 0, [](Bytes& body) { body.resize(body.size() - 3); }),
         ErrorCode::truncated},
        {"curve OID length 0", withPacketBody(pub, 0, [](Bytes& body) { body[6] = 0; }), ErrorCode::malformed},
        {"secret checksum wrong", withPacketBody(secret, 0, [](Bytes& body) { body.back() ^= 1; }),
         ErrorCode::badChecksum},
        {"two keys over a limit of one", twoKeys, ErrorCode::limitExceeded, oneKey},
        {"a literal packet inside a key", literalInside, ErrorCode::malformed},
    };
    // Version 6 key material carries its own length (octets 6 to 9).
    ArmorBlock v6 = dearmor(test::bytesOf(test::fixture("v6-certificate.asc")));
    Bytes v6Bytes(v6.data.data(), v6.data.data() + v6.data.size());
    cases.push_back({"v6 material length past the packet",
                     withPacketBody(v6Bytes, 0, [](Bytes& body) { body[9] += 1; }), ErrorCode::truncated});
    cases.push_back({"v6 material length short of the key",
                     withPacketBody(v6Bytes, 0, [](Bytes& body) { body[9] -= 1; }), ErrorCode::truncated});
    cases.push_back({"v6 material with trailing bytes",
                     withPacketBody(v6Bytes, 0, [](Bytes& body) { body[9] += 1; body.push_back(0); }),
                     ErrorCode::malformed});
    for (const auto& c : cases) {
        EXPECT_EQ(codeOf([&] { parseKeys(c.input, c.limits); }), c.code) << c.name;
    }
    // What may be skipped is skipped: a non-critical packet, a signature
    // that cannot be read, a key of an unknown version among good ones.
    Bytes tolerated = pub;
    writePacket(tolerated, PacketTag{60}, Bytes{1, 2, 3});
    writePacket(tolerated, PacketTag::signature, Bytes{9, 9, 9});
    Bytes oldKey = withPacketBody(pub, 0, [](Bytes& body) { body[0] = 3; });
    tolerated.insert(tolerated.end(), oldKey.begin(), oldKey.end());
    std::vector<Key> keys = parseKeys(tolerated);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].serialize(false), pub);
    EXPECT_EQ(codeOf([&] { parseKey(twoKeys); }), ErrorCode::malformed) << "parseKey wants exactly one";
}

TEST(MalformedKey, HostileStringToKeyParametersAreRefusedBeforeAnyWork) {
    Key key = smallKey();
    KeyProtection protection = KeyProtection::rfc9580();
    protection.s2k.memoryExponent = 10;
    key.protect(view("pw"), protection);
    Bytes secret = key.serialize(true);
    // The Argon2 memory octet sits right before the 15-byte OCB nonce.
    std::vector<Packet> packets = parsePackets(secret);
    std::size_t publicSize = key.primary.publicBody().size();
    std::size_t memoryAt = publicSize + 1 + 1 + 1 + 1 + 16 + 2; // usage, cipher, AEAD, type, salt, t, p
    ASSERT_EQ(packets[0].body[memoryAt], 10);
    Bytes greedy = withPacketBody(secret, 0, [&](Bytes& body) { body[memoryAt] = 30; });
    EXPECT_EQ(codeOf([&] { parseKeys(greedy); }), ErrorCode::limitExceeded);
    Bytes tiny = withPacketBody(secret, 0, [&](Bytes& body) { body[memoryAt] = 2; });
    EXPECT_EQ(codeOf([&] { parseKeys(tiny); }), ErrorCode::malformed);
}

TEST(MalformedKey, TamperedProtectedSecretIsAWrongPassphraseNotGarbage) {
    for (bool aead : {false, true}) {
        Key key = smallKey();
        KeyProtection protection = aead ? KeyProtection::rfc9580() : KeyProtection::rfc4880();
        protection.s2k.memoryExponent = 10;
        protection.s2k.codedCount = 0;
        key.protect(view("pw"), protection);
        Key tampered = parseKey(withPacketBody(key.serialize(true), 0, [](Bytes& body) { body.back() ^= 0x40; }));
        EXPECT_EQ(codeOf([&] { tampered.unlock(view("pw")); }), ErrorCode::wrongPassphrase) << aead;
        EXPECT_FALSE(tampered.primary.secretAvailable());
    }
}

} // namespace
} // namespace openpgp
