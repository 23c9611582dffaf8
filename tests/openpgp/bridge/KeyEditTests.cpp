#include "BridgeTestSupport.h"

#include <gtest/gtest.h>

using namespace openpgp;
using namespace openpgp::bridge::testing;
using nlohmann::json;

namespace {

constexpr long long year = 365LL * 24 * 3600;

std::string privateKeyOf(const json& response) { return response.at("privateKey").get<std::string>(); }

} // namespace

TEST(KeyEditTests, ExtendExpirationMovesOnlyForwardAndCanRemoveIt) {
    const auto generated = generate("Ada", "ada@example.org", year);
    ASSERT_EQ(errorOf(generated), "");
    const auto expires = generated.at("key").at("expiresAt").get<long long>();

    const auto extended = change("extendExpiration", privateKeyOf(generated), {{"lifetimeSeconds", 2 * year}});
    ASSERT_EQ(errorOf(extended), "");
    EXPECT_EQ(extended.at("key").at("expiresAt").get<long long>(), expires + year);
    EXPECT_EQ(errorOf(change("extendExpiration", privateKeyOf(extended), {{"lifetimeSeconds", 2 * year}})),
              "The new OpenPGP expiration must extend the current expiration");

    const auto unlimited = change("extendExpiration", privateKeyOf(extended), {{"lifetimeSeconds", 0}});
    ASSERT_EQ(errorOf(unlimited), "");
    EXPECT_FALSE(unlimited.at("key").contains("expiresAt"));
    EXPECT_EQ(errorOf(change("extendExpiration", privateKeyOf(unlimited), {{"lifetimeSeconds", year}})),
              "This OpenPGP key already has no expiration");
    EXPECT_EQ(errorOf(change("extendExpiration", privateKeyOf(unlimited), {{"lifetimeSeconds", -1}})),
              "OpenPGP key lifetime cannot be negative");
}

TEST(KeyEditTests, ExtendingAnExpiredKeyMustReachTheFuture) {
    const auto expired = agedKey(1000, 10);
    EXPECT_EQ(errorOf(change("extendExpiration", expired, {{"lifetimeSeconds", 20}})),
              "The new OpenPGP expiration must be in the future");
    const auto revived = change("extendExpiration", expired, {{"lifetimeSeconds", 2000}});
    ASSERT_EQ(errorOf(revived), "");
    EXPECT_FALSE(revived.at("key").at("isExpired"));
}

TEST(KeyEditTests, RenewedCertificationsKeepPreferencesAndSetCertifyAndSign) {
    const auto generated = generate("Ada", "ada@example.org", year);
    ASSERT_EQ(errorOf(generated), "");
    const auto withSecond =
        change("addUserID", privateKeyOf(generated), {{"name", "Ada"}, {"email", "ada@work.example"}});
    ASSERT_EQ(errorOf(withSecond), "");
    const Key before = parsedPrivateKey(withSecond);
    const auto extended = change("extendExpiration", privateKeyOf(withSecond), {{"lifetimeSeconds", 3 * year}});
    ASSERT_EQ(errorOf(extended), "");
    const Key after = parsedPrivateKey(extended);

    ASSERT_EQ(after.userIds.size(), 2u);
    for (std::size_t i = 0; i < after.userIds.size(); ++i) {
        const auto& certifications = after.userIds[i].selfCertifications;
        ASSERT_EQ(certifications.size(), before.userIds[i].selfCertifications.size() + 1);
        const auto& previous = before.userIds[i].selfCertifications.back();
        const auto& renewed = certifications.back();
        EXPECT_EQ(renewed.type, SignatureType::positiveCertification);
        EXPECT_EQ(renewed.keyFlags(), std::optional<std::uint8_t>(keyFlagCertify | keyFlagSign));
        EXPECT_EQ(renewed.keyExpirationTime(), std::optional<std::uint32_t>(3 * year));
        for (const auto type :
             {SubpacketType::preferredSymmetric, SubpacketType::preferredHash, SubpacketType::preferredCompression}) {
            ASSERT_NE(previous.find(type), nullptr);
            ASSERT_NE(renewed.find(type), nullptr);
            EXPECT_EQ(renewed.find(type)->data, previous.find(type)->data);
        }
    }
}

TEST(KeyEditTests, RotateSubkeyRevokesTheCurrentOneOfItsKind) {
    const auto generated = generate();
    ASSERT_EQ(errorOf(generated), "");
    const auto rotated = change("rotateSubkey", privateKeyOf(generated), {{"subkeyKind", "  Encryption "}});
    ASSERT_EQ(errorOf(rotated), "");
    EXPECT_TRUE(rotated.at("key").at("canEncrypt"));
    const Key key = parsedPrivateKey(rotated);
    ASSERT_EQ(key.subkeys.size(), 2u);
    const auto& old = key.subkeys[0];
    ASSERT_EQ(old.revocations.size(), 1u);
    const auto reason = old.revocations[0].revocationReason();
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->first, RevocationReason::superseded);
    EXPECT_EQ(reason->second, "Rotated by Varek");
    EXPECT_EQ(key.subkeys[1].key.algorithm, PublicKeyAlgorithm::rsa);
    EXPECT_EQ(key.subkeys[1].key.bitLength(), 3072u);
    EXPECT_TRUE(key.subkeys[1].revocations.empty());

    // A signing rotation leaves the encryption subkeys alone.
    const auto signing =
        change("rotateSubkey", privateKeyOf(rotated), {{"subkeyKind", "signing"}, {"lifetimeSeconds", year}});
    ASSERT_EQ(errorOf(signing), "");
    const Key signed_ = parsedPrivateKey(signing);
    ASSERT_EQ(signed_.subkeys.size(), 3u);
    EXPECT_TRUE(signed_.subkeys[1].revocations.empty());

    EXPECT_EQ(errorOf(call({{"operation", "rotateSubkey"}, {"subkeyKind", "authentication"}})),
              "Subkey kind must be signing or encryption");
    EXPECT_EQ(errorOf(call({{"operation", "rotateSubkey"}, {"subkeyKind", "signing"}, {"lifetimeSeconds", -5}})),
              "OpenPGP subkey lifetime cannot be negative");
}

TEST(KeyEditTests, AddUserIDChecksTheIdentityFirst) {
    const auto generated = generate("Ada", "Ada@Example.org");
    ASSERT_EQ(errorOf(generated), "");
    const auto key = privateKeyOf(generated);
    const std::pair<std::string, std::string> rows[] = {
        {"", "A name and valid email address are required"},
        {"ada.example.org", "A name and valid email address are required"},
        {"a@b@example.org", "OpenPGP identity is invalid or too long"},
        {".ada@example.org", "OpenPGP identity is invalid or too long"},
        {"ada.@example.org", "OpenPGP identity is invalid or too long"},
        {"ada@example.org.", "OpenPGP identity is invalid or too long"},
        {"ada@@example.org", "OpenPGP identity is invalid or too long"},
        {"a da@example.org", "OpenPGP identity is invalid or too long"},
        {"a..da@example.org", "OpenPGP identity is invalid or too long"},
        {"@example.org", "OpenPGP identity is invalid or too long"},
        {"ada@", "OpenPGP identity is invalid or too long"},
        {"ada<x>@example.org", "OpenPGP identity is invalid or too long"},
        {" ADA@example.ORG ", "This email address is already an active identity"},
    };
    for (const auto& [email, expected] : rows) {
        EXPECT_EQ(errorOf(change("addUserID", key, {{"name", "Ada"}, {"email", email}})), expected) << email;
    }
    // The identity check comes before the key is even read.
    EXPECT_EQ(errorOf(call({{"operation", "addUserID"}, {"name", "A\nB"}, {"email", "a@b.org"}})),
              "OpenPGP identity is invalid or too long");

    const auto added = change("addUserID", key, {{"name", " Ada L. "}, {"email", "ada@work.example"}});
    ASSERT_EQ(errorOf(added), "");
    EXPECT_EQ(added.at("key").at("userIDs").size(), 2u);
}

TEST(KeyEditTests, RevokeUserIDKeepsTheLastOne) {
    const auto generated = generate("Ada", "ada@example.org");
    ASSERT_EQ(errorOf(generated), "");
    EXPECT_EQ(errorOf(change("revokeUserID", privateKeyOf(generated), {{"userID", "Ada <ada@example.org>"}})),
              "The last active OpenPGP user ID cannot be revoked");

    const auto added = change("addUserID", privateKeyOf(generated), {{"name", "Ada"}, {"email", "ada@work.example"}});
    ASSERT_EQ(errorOf(added), "");
    EXPECT_EQ(errorOf(change("revokeUserID", privateKeyOf(added), {{"userID", "ada@work.example"}})),
              "The selected OpenPGP user ID was not found");
    const auto revoked =
        change("revokeUserID", privateKeyOf(added), {{"userID", " Ada <ada@work.example> "}, {"reason", "left"}});
    ASSERT_EQ(errorOf(revoked), "");
    EXPECT_EQ(revoked.at("key").at("userIDs"), json({"Ada <ada@example.org>"}));
    EXPECT_EQ(errorOf(change("revokeUserID", privateKeyOf(revoked), {{"userID", "Ada <ada@work.example>"}})),
              "The selected OpenPGP user ID is already revoked");

    EXPECT_EQ(errorOf(call({{"operation", "revokeUserID"}, {"userID", "   "}})), "A valid OpenPGP user ID is required");
    EXPECT_EQ(errorOf(call({{"operation", "revokeUserID"}, {"userID", std::string(1025, 'u')}})),
              "A valid OpenPGP user ID is required");
}

TEST(KeyEditTests, ChangePassphraseNeedsTwelveBytesAndReplacesTheOldOne) {
    const auto generated = generate("Ada", "ada@example.org", 0, "old passphrase");
    ASSERT_EQ(errorOf(generated), "");
    const auto key = privateKeyOf(generated);
    const json oldPassphrase = {{"signerPassphrase", b64("old passphrase")}};
    auto withNew = [&](const std::string& passphrase) {
        auto fields = oldPassphrase;
        fields["newPassphrase"] = b64(passphrase);
        return change("changePassphrase", key, fields);
    };
    EXPECT_EQ(errorOf(withNew("elevenbytes")), "Use an OpenPGP passphrase of at least 12 characters");
    EXPECT_EQ(errorOf(change("changePassphrase", key, oldPassphrase)), "Missing new passphrase");
    // Four three-byte characters are twelve bytes.
    EXPECT_EQ(errorOf(withNew("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC")), "");

    const auto changed = withNew("new passphrase!");
    ASSERT_EQ(errorOf(changed), "");
    EXPECT_TRUE(changed.at("key").at("isLocked"));
    EXPECT_EQ(errorOf(change("validatePrivateKey", privateKeyOf(changed), oldPassphrase)),
              "Unable to unlock the private OpenPGP key");
    EXPECT_EQ(
        errorOf(change("validatePrivateKey", privateKeyOf(changed), {{"signerPassphrase", b64("new passphrase!")}})),
        "");

    const auto unprotected = generate();
    const auto protectedNow =
        change("changePassphrase", privateKeyOf(unprotected), {{"newPassphrase", b64("twelve bytes")}});
    ASSERT_EQ(errorOf(protectedNow), "");
    EXPECT_TRUE(protectedNow.at("key").at("isLocked"));
}

TEST(KeyEditTests, VersionSixKeysKeepTheirFormatThroughEdits) {
    const auto sample = b64(dataFile("v6-secret-key.asc"));
    const auto rotated = change("rotateSubkey", sample, {{"subkeyKind", "encryption"}});
    ASSERT_EQ(errorOf(rotated), "");
    EXPECT_EQ(rotated.at("key").at("packetVersion"), 6);
    const Key key = parsedPrivateKey(rotated);
    ASSERT_EQ(key.subkeys.size(), 2u);
    EXPECT_EQ(key.subkeys[1].key.version, 6);
    EXPECT_EQ(key.subkeys[1].key.algorithm, PublicKeyAlgorithm::x25519);

    const auto locked = change("changePassphrase", sample, {{"newPassphrase", b64("a v6 passphrase")}});
    ASSERT_EQ(errorOf(locked), "");
    const Key lockedKey = parsedPrivateKey(locked);
    EXPECT_EQ(lockedKey.primary.secretUsage, 253);
    EXPECT_EQ(lockedKey.primary.s2k.type, StringToKey::Type::argon2);
    // Version 6 armor has no CRC-24 line.
    {
        const auto armored = unb64(locked.at("privateKey"));
        const auto end = armored.rfind("\n-----END");
        EXPECT_NE(armored[armored.rfind('\n', end - 1) + 1], '=');
    }
}
