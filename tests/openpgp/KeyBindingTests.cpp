// Which packets of a certificate count as its keys: a subkey only when the
// primary bound it, and every key only for the uses its flags allow.

#include "TestSupport.h"

#include "openpgp/ByteReader.h"
#include "openpgp/Certification.h"
#include "openpgp/KeyGeneration.h"
#include "openpgp/Message.h"
#include "openpgp/SignatureCrypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

namespace openpgp {
namespace {

using test::now;

Key certificate() {
    KeyGenerationOptions options;
    options.primaryType = KeyType::eddsaLegacy;
    options.subkeyType = KeyType::ecdhCurve25519Legacy;
    options.userId = "Owner <owner@example.org>";
    options.config.time = now() - 600;
    return generateKey(options);
}

enum class Binding { none, byAnotherKey, signingWithoutBackSignature, signing, encryptionOnly };

// A signing-capable key appended to `owner` as a subkey, bound as asked.
Subkey appended(const Key& owner, Binding binding, std::uint32_t lifetime = 0) {
    const std::uint32_t made = now() - 600;
    Subkey subkey;
    subkey.key = generateKeyPacket(KeyType::eddsaLegacy, 0, 4, made, true);
    if (binding == Binding::none) return subkey;
    const SignedTarget target{&owner.primary, &subkey.key};
    Signature signature;
    signature.type = SignatureType::subkeyBinding;
    const bool signing = binding != Binding::encryptionOnly;
    signature.set(SubpacketType::keyFlags, {signing ? std::uint8_t{keyFlagSign} : std::uint8_t{keyFlagEncryptStorage}});
    if (lifetime != 0) {
        Bytes value;
        appendU32(value, lifetime);
        signature.set(SubpacketType::keyExpirationTime, value);
    }
    if (signing && binding != Binding::signingWithoutBackSignature) {
        Signature back;
        back.type = SignatureType::primaryKeyBinding;
        signSignature(back, subkey.key, target, made);
        signature.set(SubpacketType::embeddedSignature, back.serialize());
    }
    // A binding made by the subkey itself claims the owner without its key.
    signSignature(signature, binding == Binding::byAnotherKey ? subkey.key : owner.primary, target, made);
    subkey.bindings.push_back(std::move(signature));
    return subkey;
}

SignatureCheck checkOne(const Key& key, const KeyPacket& signer) {
    const Bytes signature = signDetached(view("data"), SigningOptions{&signer, false, now(), HashAlgorithm::sha256});
    const std::vector<Key> keys{key.publicPart()};
    auto checks = verifyDetached(view("data"), signature, keys, false, now());
    EXPECT_EQ(checks.size(), 1u);
    return checks.at(0);
}

TEST(KeyBinding, OnlyABoundSubkeyFlaggedToSignMakesValidSignatures) {
    const Key owner = certificate();
    struct Case {
        const char* name;
        Binding binding;
        std::uint32_t lifetime;
        bool belongs; // found as the owner's key at all
        bool verifies;
    } cases[] = {
        {"appended without a binding", Binding::none, 0, false, false},
        {"bound by a signature of another key", Binding::byAnotherKey, 0, false, false},
        {"bound to sign without the back-signature", Binding::signingWithoutBackSignature, 0, false, false},
        {"bound for encryption only", Binding::encryptionOnly, 0, true, false},
        {"bound to sign, expired before it signed", Binding::signing, 60, true, false},
        {"bound to sign", Binding::signing, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Key made = owner;
        made.subkeys.push_back(appended(owner, c.binding, c.lifetime));
        // Read back as a peer's certificate arrives, nothing verified yet.
        const Key key = parseKey(made.serialize(true));
        const KeyPacket& subkey = key.subkeys.back().key;
        const SignatureCheck check = checkOne(key, subkey);
        EXPECT_EQ(check.verified, c.verifies);
        EXPECT_EQ(check.signer != nullptr, c.belongs);
        EXPECT_EQ(key.findKey(subkey.keyId()) != nullptr, c.belongs);
        const auto signing = key.signingKeys(now());
        EXPECT_EQ(std::count(signing.begin(), signing.end(), &subkey), c.verifies ? 1 : 0);
    }
}

TEST(KeyBinding, PrimaryFlaggedOnlyToCertifyMakesNoValidSignatures) {
    Key key = certificate();
    EXPECT_TRUE(checkOne(key, key.primary).verified);
    SignatureConfig later;
    later.time = now() - 300;
    addUserIdCertification(key, 0, selfSignatureTemplate(key, SignatureType::positiveCertification, later,
                                                          keyFlagCertify));
    const SignatureCheck check = checkOne(key, key.primary);
    EXPECT_FALSE(check.verified);
    EXPECT_NE(check.signer, nullptr);
}

TEST(KeyBinding, AnUnboundEncryptionKeyIsNeitherChosenNorUsedToDecrypt) {
    Key key = certificate();
    Subkey grafted;
    grafted.key = generateKeyPacket(KeyType::ecdhCurve25519Legacy, 0, 4, now(), true);
    key.subkeys.push_back(grafted);
    const KeyPacket& own = key.subkeys.front().key;
    // Newer than the bound subkey, so only the binding keeps it out.
    EXPECT_EQ(encryptionKeyOf(key, now()), &own);

    EncryptionOptions options;
    options.recipients = {&key.subkeys.back().key};
    SecureBuffer message(encryptMessage(view("secret"), options));
    const std::vector<Key> keys{key};
    ReadOptions read;
    read.decryptionKeys = &keys;
    read.now = now();
    EXPECT_EQ(test::codeOf([&] { readMessage(message, read); }), ErrorCode::missingSecret);
}

} // namespace
} // namespace openpgp
