// Keys this library generates: every kind the bridge asks for survives
// protection, armor and parsing with all self-signatures valid.
#include "TestSupport.h"

#include "openpgp/Certification.h"
#include "openpgp/Error.h"
#include "openpgp/KeyGeneration.h"
#include "openpgp/SignatureCrypto.h"

#include <gtest/gtest.h>

#include <ctime>

namespace openpgp {
namespace {

struct Kind {
    const char* name;
    std::uint8_t version;
    KeyType primary;
    KeyType subkey;
    unsigned rsaBits;
    PublicKeyAlgorithm primaryAlgorithm;
    PublicKeyAlgorithm subkeyAlgorithm;
};

const Kind kinds[] = {
    {"v4Curve25519", 4, KeyType::eddsaLegacy, KeyType::ecdhCurve25519Legacy, 0, PublicKeyAlgorithm::eddsaLegacy,
     PublicKeyAlgorithm::ecdh},
    {"v4Rsa3072", 4, KeyType::rsa, KeyType::rsa, 3072, PublicKeyAlgorithm::rsa, PublicKeyAlgorithm::rsa},
    {"v4Ed25519", 4, KeyType::ed25519, KeyType::x25519, 0, PublicKeyAlgorithm::ed25519, PublicKeyAlgorithm::x25519},
    {"v4NistP256", 4, KeyType::ecdsaP256, KeyType::ecdhP256, 0, PublicKeyAlgorithm::ecdsa, PublicKeyAlgorithm::ecdh},
    {"v6Ed25519", 6, KeyType::ed25519, KeyType::x25519, 0, PublicKeyAlgorithm::ed25519, PublicKeyAlgorithm::x25519},
    {"v6Ed448", 6, KeyType::ed448, KeyType::x448, 0, PublicKeyAlgorithm::ed448, PublicKeyAlgorithm::x448},
};

using test::now;

KeyProtection quickProtection(std::uint8_t version) {
    KeyProtection protection = version == 6 ? KeyProtection::rfc9580() : KeyProtection::rfc4880();
    // Lower work factors than the profiles, same formats.
    protection.s2k.memoryExponent = version == 6 ? 10 : 0;
    protection.s2k.codedCount = version == 6 ? 0 : 96;
    return protection;
}

Key generate(const Kind& kind, std::uint32_t lifetime = 0) {
    KeyGenerationOptions options;
    options.version = kind.version;
    options.primaryType = kind.primary;
    options.subkeyType = kind.subkey;
    options.rsaBits = kind.rsaBits;
    options.userId = "Alice Example <alice@example.org>";
    options.config.hash = kind.version == 6 ? HashAlgorithm::sha512 : HashAlgorithm::sha256;
    options.config.preferences = kind.version == 6 ? Preferences::rfc9580() : Preferences::rfc4880();
    options.config.time = now() - 10;
    options.config.keyLifetime = lifetime;
    return generateKey(options);
}

class GeneratedKey : public ::testing::TestWithParam<Kind> {};

TEST_P(GeneratedKey, SurvivesProtectionArmorAndParsing) {
    const Kind& kind = GetParam();
    Key key = generate(kind);
    key.protect(view("a passphrase of some length"), quickProtection(kind.version));
    std::string armored = key.armored(true);
    // The CRC-24 line belongs to version 4 armor only.
    EXPECT_EQ(armored.find("\n=") != std::string::npos, kind.version == 4) << armored;

    Key reread = parseKey(test::bytesOf(armored));
    EXPECT_EQ(reread.version(), kind.version);
    EXPECT_EQ(reread.primary.algorithm, kind.primaryAlgorithm);
    ASSERT_EQ(reread.subkeys.size(), 1u);
    EXPECT_EQ(reread.subkeys[0].key.algorithm, kind.subkeyAlgorithm);
    EXPECT_EQ(reread.primary.fingerprintHex(), key.primary.fingerprintHex());
    EXPECT_EQ(reread.primary.fingerprint().size(), kind.version == 6 ? 32u : 20u);
    EXPECT_TRUE(reread.isLocked());

    std::uint32_t at = now();
    ASSERT_EQ(reread.validUserIds(at).size(), 1u);
    EXPECT_EQ(reread.primaryUserId(at)->text(), "Alice Example <alice@example.org>");
    EXPECT_TRUE(reread.canSign(at));
    EXPECT_TRUE(reread.canEncrypt(at));
    EXPECT_EQ(reread.encryptionKeys(at).front(), &reread.subkeys[0].key);
    if (kind.version == 6) {
        EXPECT_NE(reread.latestDirectKeySignature(at), nullptr);
    }
    const Signature* certification = reread.primarySelfSignature(at);
    ASSERT_NE(certification, nullptr);
    EXPECT_EQ(certification->keyFlags(), keyFlagCertify | keyFlagSign);
    EXPECT_EQ(certification->hashAlgorithm, kind.version == 6 ? HashAlgorithm::sha512 : HashAlgorithm::sha256);

    EXPECT_THROW(reread.unlock(view("not the passphrase")), Error);
    EXPECT_TRUE(reread.isLocked());
    reread.unlock(view("a passphrase of some length"));
    EXPECT_FALSE(reread.isLocked());
    EXPECT_TRUE(constantTimeEqual(reread.primary.secretFields, key.primary.secretFields));
    EXPECT_TRUE(constantTimeEqual(reread.subkeys[0].key.secretFields, key.subkeys[0].key.secretFields));
    EXPECT_TRUE(test::secretMatchesPublic(reread.primary));
    EXPECT_TRUE(test::secretMatchesPublic(reread.subkeys[0].key));

    // The unlocked key still signs: a fresh certification verifies.
    SignatureConfig config;
    config.hash = certification->hashAlgorithm;
    config.time = at;
    addUserId(reread, "Alice <alice@example.net>", config);
    EXPECT_EQ(parseKey(reread.serialize(false)).validUserIds(at).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GeneratedKey, ::testing::ValuesIn(kinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyLifecycle, ExpiryRevocationsAndSigningSubkeys) {
    const Kind& kind = kinds[0];
    std::uint32_t lifetime = 3600;
    Key key = generate(kind, lifetime);
    std::uint32_t at = now();
    ASSERT_TRUE(key.expirationTime());
    EXPECT_EQ(*key.expirationTime(), key.primary.created + lifetime);
    EXPECT_FALSE(key.isExpired(at));
    EXPECT_TRUE(key.isExpired(key.primary.created + lifetime));
    EXPECT_FALSE(key.canEncrypt(key.primary.created + lifetime));

    SignatureConfig config;
    config.time = at;
    // A signing subkey needs its back-signature; without it the binding does not count.
    addSubkey(key, KeyType::ed25519, 0, true, config);
    ASSERT_EQ(key.signingKeys(at).size(), 2u);
    // The same binding, properly signed by the primary but without the
    // subkey's back-signature, read afresh from bytes.
    Key withoutBack = key;
    Signature& binding = withoutBack.subkeys[1].bindings[0];
    binding.remove(SubpacketType::embeddedSignature);
    signSignature(binding, withoutBack.primary, {&withoutBack.primary, &withoutBack.subkeys[1].key}, at);
    Key reparsed = parseKey(withoutBack.serialize(false));
    EXPECT_TRUE(verifySignature(reparsed.subkeys[1].bindings[0], reparsed.primary,
                                {&reparsed.primary, &reparsed.subkeys[1].key}));
    EXPECT_EQ(reparsed.signingKeys(at).size(), 1u);

    addUserId(key, "Second <second@example.org>", config);
    ASSERT_EQ(key.validUserIds(at).size(), 2u);
    revokeUserId(key, 1, RevocationReason::userIdInvalid, "gone", config);
    Key reread = parseKey(key.serialize(false));
    ASSERT_EQ(reread.validUserIds(at).size(), 1u);
    EXPECT_EQ(reread.userIds[1].revocations[0].revocationReason()->second, "gone");

    revokeSubkey(key, 0, RevocationReason::superseded, "Rotated", config);
    reread = parseKey(key.serialize(false));
    EXPECT_TRUE(reread.subkeyIsRevoked(reread.subkeys[0], at));
    EXPECT_FALSE(reread.canEncrypt(at));
    EXPECT_TRUE(reread.canSign(at));

    Signature revocation = makeKeyRevocation(key, RevocationReason::compromised, "lost laptop", config);
    EXPECT_TRUE(verifyKeyRevocation(key, revocation));
    EXPECT_FALSE(verifyKeyRevocation(generate(kind), revocation));
    EXPECT_FALSE(key.isRevoked(at));
    key.revocations.push_back(revocation);
    reread = parseKey(key.serialize(false));
    EXPECT_TRUE(reread.isRevoked(at));
    EXPECT_FALSE(reread.canSign(at));
    EXPECT_EQ(reread.revocations[0].revocationReason()->first, RevocationReason::compromised);
}

TEST(KeyGeneration, RefusesWhatCannotBeAKey) {
    KeyGenerationOptions options;
    options.primaryType = KeyType::eddsaLegacy;
    options.subkeyType = KeyType::ecdhCurve25519Legacy;
    options.userId = std::string("Nul\0Byte", 8);
    EXPECT_THROW(generateKey(options), Error);
    options.userId = "";
    EXPECT_THROW(generateKey(options), Error) << "a version 4 key needs a user ID";
    options.userId = "x <x@example.org>";
    options.version = 6;
    EXPECT_THROW(generateKey(options), Error) << "legacy Curve25519 is version 4 only";
    options.version = 4;
    options.primaryType = KeyType::x25519;
    EXPECT_THROW(generateKey(options), Error) << "an encryption-only primary cannot certify";
}

} // namespace
} // namespace openpgp
