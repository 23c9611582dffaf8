#include "TestSupport.h"

#include "openpgp/Certification.h"
#include "openpgp/KeyGeneration.h"
#include "openpgp/SignatureCrypto.h"

#include <gtest/gtest.h>

#include <ctime>

namespace openpgp {
namespace {

TEST(SignatureVerification, OnlyWhatTheStandardAllowsVerifies) {
    KeyGenerationOptions options;
    options.primaryType = KeyType::ed25519;
    options.subkeyType = KeyType::x25519;
    options.userId = "S <s@example.org>";
    Key key = generateKey(options);
    std::uint32_t now = static_cast<std::uint32_t>(std::time(nullptr));
    SignedTarget target{&key.primary, nullptr, &key.userIds[0].data};

    struct Case {
        const char* name;
        void (*change)(Signature&);
        bool valid;
    } cases[] = {
        {"as made", [](Signature&) {}, true},
        {"unknown subpacket, not critical", [](Signature& s) { s.hashed.push_back({SubpacketType{100}, false, {1}}); },
         true},
        {"unknown subpacket, critical", [](Signature& s) { s.hashed.push_back({SubpacketType{100}, true, {1}}); },
         false},
        {"critical notation", [](Signature& s) { s.hashed.push_back({SubpacketType::notation, true, Bytes(8)}); },
         false},
        {"no creation time", [](Signature& s) { s.remove(SubpacketType::creationTime); }, false},
        {"SHA-1 today", [](Signature& s) { s.hashAlgorithm = HashAlgorithm::sha1; }, false},
    };
    for (const auto& c : cases) {
        Signature signature = selfSignatureTemplate(key, SignatureType::positiveCertification, SignatureConfig{},
                                                    keyFlagCertify);
        // Changed after preparing, so that signing keeps the change.
        prepareSignature(signature, key.primary, now);
        c.change(signature);
        SignatureHasher hasher(signature);
        hasher.updateTarget(target);
        signHashed(signature, key.primary, hasher);
        signature.verified.reset();
        EXPECT_EQ(verifySignature(signature, key.primary, target), c.valid) << c.name;
        // Any change to what was signed breaks it.
        if (c.valid) {
            Bytes other = test::bytesOf("T <t@example.org>");
            EXPECT_FALSE(verifySignature(signature, key.primary, {&key.primary, nullptr, &other})) << c.name;
        }
    }
}

} // namespace
} // namespace openpgp
