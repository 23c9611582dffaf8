// A well-connected certificate carries thousands of certifications by other
// keys: it imports, with memory bounded by dropping those past their share
// and never the key's own packets.

#include "TestSupport.h"

#include "openpgp/Certification.h"
#include "openpgp/KeyGeneration.h"
#include "openpgp/SignatureCrypto.h"

#include <gtest/gtest.h>

#include <ctime>

namespace openpgp {
namespace {

using test::codeOf;

using test::now;

Key keyFor(const std::string& userId) {
    KeyGenerationOptions options;
    options.primaryType = KeyType::eddsaLegacy;
    options.subkeyType = KeyType::ecdhCurve25519Legacy;
    options.userId = userId;
    options.config.time = now() - 600;
    return generateKey(options);
}

// The owner's first user ID certified `count` times by another key, then a
// second user ID with its self-certification after them all.
Bytes certifiedOften(Key owner, std::size_t count) {
    const Key certifier = keyFor("Certifier <c@example.org>");
    Signature certification;
    certification.type = SignatureType::genericCertification;
    signSignature(certification, certifier.primary, {&owner.primary, nullptr, &owner.userIds[0].data}, now() - 300);
    owner.userIds[0].otherCertifications.assign(count, certification);
    SignatureConfig config;
    config.time = now() - 300;
    addUserId(owner, "Second <second@example.org>", config);
    return owner.serialize(false);
}

TEST(CertificationLimit, ThousandsOfCertificationsImportAndTheKeyStaysWhole) {
    const Key owner = keyFor("Owner <owner@example.org>");
    const Bytes certificate = certifiedOften(owner, 12'000);
    const Key read = parseKey(certificate);
    EXPECT_EQ(read.userIds.at(0).otherCertifications.size(), 12'000u);
    EXPECT_EQ(read.validUserIds(now()).size(), 2u);
    EXPECT_TRUE(read.canEncrypt(now()));
}

TEST(CertificationLimit, CertificationsPastTheirShareAreDroppedOwnPacketsKept) {
    const Key owner = keyFor("Owner <owner@example.org>");
    const Bytes certificate = certifiedOften(owner, 2'000);
    Limits tight;
    tight.maximumCertificationMemory = 64 * 1024;
    const Key read = parseKey(certificate, tight);
    const std::size_t kept = read.userIds.at(0).otherCertifications.size();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 2'000u);
    // Nothing of the key's own came after the cut-off and went with it.
    EXPECT_EQ(read.validUserIds(now()).size(), 2u);
    EXPECT_TRUE(read.canEncrypt(now()));
    EXPECT_EQ(parseKey(read.serialize(false), tight).userIds.at(0).otherCertifications.size(), kept);

    // The key's own packets are never dropped: past their bound the key is refused.
    Key selfHeavy = owner;
    selfHeavy.userIds[0].selfCertifications.assign(2'000, owner.userIds[0].selfCertifications.front());
    Limits ownBound;
    ownBound.maximumKeyMemory = 64 * 1024;
    EXPECT_EQ(codeOf([&] { parseKey(selfHeavy.serialize(false), ownBound); }), ErrorCode::limitExceeded);
    EXPECT_EQ(parseKey(selfHeavy.serialize(false)).userIds[0].selfCertifications.size(), 2'000u);
}

} // namespace
} // namespace openpgp
