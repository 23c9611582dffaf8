// The version 6 sample key of RFC 9580 (appendix A.3 and A.4).
#include "TestSupport.h"

#include "openpgp/Armor.h"
#include "openpgp/Error.h"
#include "openpgp/Key.h"
#include "openpgp/SignatureCrypto.h"

#include <gtest/gtest.h>

namespace openpgp {
namespace {

using test::bytesOf;
using test::fixture;

constexpr std::uint32_t sampleNow = 1700000000; // after the sample's creation in 2022

TEST(RfcSampleKey, CertificateHasTheFingerprintsTheRfcLists) {
    Key key = parseKey(bytesOf(fixture("v6-certificate.asc")));
    EXPECT_EQ(key.version(), 6);
    EXPECT_EQ(key.primary.algorithm, PublicKeyAlgorithm::ed25519);
    EXPECT_EQ(key.primary.fingerprintHex(), "CB186C4F0609A697E4D52DFA6C722B0C1F1E27C18A56708F6525EC27BAD9ACC9");
    EXPECT_EQ(key.primary.keyIdHex(), "CB186C4F0609A697");
    ASSERT_EQ(key.subkeys.size(), 1u);
    EXPECT_EQ(key.subkeys[0].key.algorithm, PublicKeyAlgorithm::x25519);
    EXPECT_EQ(key.subkeys[0].key.fingerprintHex(),
              "12C83F1E706F6308FE151A417743A1F033790E93E9978488D1DB378DA9930885");
    EXPECT_FALSE(key.hasAnySecret());
    EXPECT_TRUE(key.userIds.empty());
}

TEST(RfcSampleKey, SelfSignaturesVerifyAndGiveItsCapabilities) {
    Key key = parseKey(bytesOf(fixture("v6-certificate.asc")));
    const Signature* direct = key.latestDirectKeySignature(sampleNow);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->version, 6);
    ASSERT_NE(key.latestBinding(key.subkeys[0], sampleNow), nullptr);
    EXPECT_TRUE(key.canSign(sampleNow));
    EXPECT_TRUE(key.canEncrypt(sampleNow));
    EXPECT_FALSE(key.isRevoked(sampleNow));
    EXPECT_FALSE(key.isExpired(sampleNow));
    EXPECT_FALSE(key.expirationTime().has_value());

    // One flipped bit in the signature must make it fail.
    Key tampered = key;
    tampered.directSignatures[0].fields[0][5] ^= 0x01;
    tampered.directSignatures[0].verified.reset();
    EXPECT_EQ(tampered.latestDirectKeySignature(sampleNow), nullptr);
    EXPECT_FALSE(tampered.canSign(sampleNow));
}

TEST(RfcSampleKey, SecretKeyIsUnprotectedAndRoundTripsByteForByte) {
    std::string armored = fixture("v6-secret-key.asc");
    Key key = parseKey(bytesOf(armored));
    EXPECT_TRUE(key.hasSecret());
    EXPECT_FALSE(key.isLocked());
    EXPECT_TRUE(key.primary.secretAvailable());
    EXPECT_TRUE(key.subkeys[0].key.secretAvailable());

    ArmorBlock original = dearmor(bytesOf(armored));
    EXPECT_EQ(key.serialize(true), Bytes(original.data.data(), original.data.data() + original.data.size()));
    // Version 6 armor carries no CRC-24 line.
    std::string written = key.armored(true);
    EXPECT_EQ(written.find("\n="), std::string::npos);
    EXPECT_TRUE(written.starts_with("-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n"));
    EXPECT_EQ(key.publicPart().serialize(false), parseKey(bytesOf(fixture("v6-certificate.asc"))).serialize(false));
}

TEST(RfcSampleKey, ProtectedWithArgon2AndOcbOpensOnlyWithItsPassphrase) {
    Key key = parseKey(bytesOf(fixture("v6-secret-key.asc")));
    KeyProtection protection = KeyProtection::rfc9580();
    protection.s2k.memoryExponent = 10; // a small memory cost keeps the test quick; the format is the same
    key.protect(view("correct horse"), protection);
    Key reread = parseKey(bytesOf(key.armored(true)));
    EXPECT_TRUE(reread.isLocked());
    EXPECT_EQ(reread.primary.secretUsage, 253);
    EXPECT_EQ(reread.primary.s2k.type, StringToKey::Type::argon2);

    Key wrong = reread;
    try {
        wrong.unlock(view("battery staple"));
        FAIL() << "a wrong passphrase opened the key";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::wrongPassphrase);
    }
    EXPECT_TRUE(wrong.isLocked());

    reread.unlock(view("correct horse"));
    EXPECT_FALSE(reread.isLocked());
    Key original = parseKey(bytesOf(fixture("v6-secret-key.asc")));
    EXPECT_EQ(reread.primary.secretFields.view().size(), original.primary.secretFields.size());
    EXPECT_TRUE(constantTimeEqual(reread.subkeys[0].key.secretFields, original.subkeys[0].key.secretFields));
}

} // namespace
} // namespace openpgp
