#include "openpgp/Certification.h"
#include "openpgp/KeyGeneration.h"
#include "openpgp/bridge/BridgeError.h"
#include "openpgp/bridge/KeyHandling.h"

#include "BridgeTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace openpgp;
using namespace openpgp::bridge;
using namespace openpgp::bridge::testing;
using nlohmann::json;

namespace {

// Armor the bridge writes: no header lines, and a CRC-24 line exactly when
// the key is version 4.
void expectArmor(const std::string& armored, std::string_view type, bool withChecksum) {
    const std::string begin = "-----BEGIN " + std::string(type) + "-----\n\n";
    EXPECT_TRUE(startsWith(armored, begin)) << armored.substr(0, 80);
    EXPECT_NE(armored.find("-----END " + std::string(type) + "-----"), std::string::npos);
    const auto end = armored.rfind("\n-----END");
    const auto lastLine = armored.substr(armored.rfind('\n', end - 1) + 1, end - armored.rfind('\n', end - 1) - 1);
    EXPECT_EQ(lastLine.size() == 5 && lastLine[0] == '=', withChecksum) << lastLine;
}

} // namespace

TEST(KeyOperationTests, GenerateTrimsTheIdentityAndDescribesTheNewKey) {
    const auto response = generate("  Ada Lovelace \t", "  ada@example.org  ");
    ASSERT_EQ(errorOf(response), "");
    const auto& key = response.at("key");
    EXPECT_EQ(key.at("userIDs"), json({"Ada Lovelace <ada@example.org>"}));
    EXPECT_EQ(key.at("algorithm"), "EdDSA");
    EXPECT_EQ(key.at("packetVersion"), 4);
    EXPECT_TRUE(key.at("hasSecretKey"));
    EXPECT_TRUE(key.at("canSign"));
    EXPECT_TRUE(key.at("canEncrypt"));
    EXPECT_FALSE(key.at("isLocked"));
    EXPECT_FALSE(key.at("isRevoked"));
    EXPECT_FALSE(key.contains("expiresAt"));
    EXPECT_NEAR(key.at("createdAt").get<double>(), double(std::time(nullptr)), 60);
    const auto fingerprint = key.at("fingerprint").get<std::string>();
    EXPECT_EQ(fingerprint.size(), 40u);
    EXPECT_EQ(key.at("keyID"), fingerprint.substr(24));
    const auto identifiers = key.at("keyIdentifiers");
    ASSERT_EQ(identifiers.size(), 4u);
    EXPECT_EQ(identifiers[0], fingerprint);
    EXPECT_EQ(identifiers[1], fingerprint.substr(24));
    EXPECT_EQ(identifiers[3], identifiers[2].get<std::string>().substr(24));

    expectArmor(unb64(response.at("publicKey")), "PGP PUBLIC KEY BLOCK", true);
    expectArmor(unb64(response.at("privateKey")), "PGP PRIVATE KEY BLOCK", true);
    EXPECT_FALSE(parseKey(view(unb64(response.at("publicKey")))).hasAnySecret());
}

TEST(KeyOperationTests, GenerateWithLifetimeAndPassphrase) {
    const auto response = generate("Ada", "ada@example.org", 86400, "correct horse");
    ASSERT_EQ(errorOf(response), "");
    const auto& key = response.at("key");
    EXPECT_EQ(key.at("expiresAt"), key.at("createdAt").get<long long>() + 86400);
    EXPECT_TRUE(key.at("isLocked"));

    const auto privateKey = response.at("privateKey").get<std::string>();
    const auto validate = [&](const char* passphrase) {
        json request = {{"operation", "validatePrivateKey"}, {"signerKey", privateKey}};
        if (passphrase != nullptr) request["signerPassphrase"] = b64(passphrase);
        return errorOf(call(request));
    };
    EXPECT_EQ(validate(nullptr), "The private OpenPGP key requires a passphrase");
    EXPECT_EQ(validate("wrong horse"), "Unable to unlock the private OpenPGP key");
    EXPECT_EQ(validate("correct horse"), "");

    // Inspecting the protected key returns it as it came, still protected.
    const auto inspected = call({{"operation", "inspect"}, {"keys", {privateKey}}});
    ASSERT_EQ(errorOf(inspected), "");
    EXPECT_TRUE(inspected.at("key").at("isLocked"));
    EXPECT_EQ(inspected.at("privateKey"), privateKey);
}

TEST(KeyOperationTests, GenerateRefusesBadRequests) {
    const std::string passphraseTooLong(21849, 'A');
    struct Row {
        std::string name, email;
        long long lifetime;
        std::string passphraseBase64;
        std::string expected;
    };
    const Row rows[] = {
        {"Ada", "ada.example.org", 0, "", "A name and valid email address are required"},
        {"   ", "ada@example.org", 0, "", "A name and valid email address are required"},
        {"Ada", "", 0, "", "A name and valid email address are required"},
        {std::string(257, 'n'), "ada@example.org", 0, "", "OpenPGP identity is too long"},
        {"Ada", std::string(309, 'a') + "@example.org", 0, "", "OpenPGP identity is too long"},
        {"Ada", "ada@example.org", -1, "", "Key lifetime cannot be negative"},
        {"Ada", "ada@example.org", 0, passphraseTooLong, "passphrase exceeds the size limit"},
        {"Ada", "ada@example.org", 0, "%%%%", "Invalid passphrase encoding"},
    };
    for (const auto& row : rows) {
        json request = {{"operation", "generate"}, {"name", row.name}, {"email", row.email}};
        if (row.lifetime != 0) request["lifetimeSeconds"] = row.lifetime;
        if (!row.passphraseBase64.empty()) request["signerPassphrase"] = row.passphraseBase64;
        EXPECT_EQ(errorOf(call(request)), row.expected) << row.name.substr(0, 20) << " / " << row.email.substr(0, 20);
    }
    for (const char* name : {"Ada (work)", "Ada <x>"}) {
        EXPECT_TRUE(startsWith(errorOf(generate(name)), "Unable to generate OpenPGP key: ")) << name;
    }
    // 256 and 320 bytes are still allowed.
    EXPECT_EQ(errorOf(generate(std::string(256, 'n'), std::string(308, 'a') + "@example.org")), "");
}

TEST(KeyOperationTests, InspectTakesExactlyOneParseableKey) {
    const auto generated = generate();
    ASSERT_EQ(errorOf(generated), "");
    const auto publicKey = generated.at("publicKey").get<std::string>();

    const auto inspected = call({{"operation", "inspect"}, {"keys", {publicKey}}});
    ASSERT_EQ(errorOf(inspected), "");
    EXPECT_FALSE(inspected.contains("privateKey"));
    EXPECT_FALSE(inspected.at("key").at("hasSecretKey"));
    EXPECT_FALSE(inspected.at("key").at("isLocked"));
    EXPECT_EQ(inspected.at("key").at("fingerprint"), generated.at("key").at("fingerprint"));

    // Binary input reads like armored input.
    const auto binaryKey = parseKey(view(unb64(publicKey))).serialize(false);
    const auto fromBinary =
        call({{"operation", "inspect"}, {"keys", {b64(std::string(binaryKey.begin(), binaryKey.end()))}}});
    EXPECT_EQ(fromBinary.at("key").at("fingerprint"), generated.at("key").at("fingerprint"));

    EXPECT_EQ(errorOf(call({{"operation", "inspect"}, {"keys", {publicKey, publicKey}}})),
              "Inspect requires exactly one key");
    EXPECT_EQ(errorOf(call({{"operation", "inspect"}})), "Inspect requires exactly one key");
    EXPECT_TRUE(startsWith(errorOf(call({{"operation", "inspect"}, {"keys", {b64("not a key")}}})),
                           "Unable to parse OpenPGP key: "));
}

TEST(KeyOperationTests, InspectReadsTheVersionSixSampleKey) {
    const auto inspected = call({{"operation", "inspect"}, {"keys", {b64(dataFile("v6-secret-key.asc"))}}});
    ASSERT_EQ(errorOf(inspected), "");
    const auto& key = inspected.at("key");
    EXPECT_EQ(key.at("fingerprint"), "CB186C4F0609A697E4D52DFA6C722B0C1F1E27C18A56708F6525EC27BAD9ACC9");
    EXPECT_EQ(key.at("keyID"), "CB186C4F0609A697");
    EXPECT_EQ(key.at("packetVersion"), 6);
    EXPECT_EQ(key.at("algorithm"), "Ed25519");
    EXPECT_EQ(key.at("userIDs"), json({"Unknown"}));
    EXPECT_TRUE(key.at("hasSecretKey"));
    EXPECT_FALSE(key.at("isLocked"));
    EXPECT_TRUE(key.at("canEncrypt"));
    expectArmor(unb64(inspected.at("publicKey")), "PGP PUBLIC KEY BLOCK", false);
    expectArmor(unb64(inspected.at("privateKey")), "PGP PRIVATE KEY BLOCK", false);
}

TEST(KeyOperationTests, UserIdsListValidOnesSortedWithThePrimaryFirst) {
    SignatureConfig config;
    config.time = static_cast<std::uint32_t>(std::time(nullptr)) - 60;
    KeyGenerationOptions options;
    options.primaryType = KeyType::eddsaLegacy;
    options.subkeyType = KeyType::ecdhCurve25519Legacy;
    options.userId = "Zed <zed@example.org>";
    options.config = config;
    Key key = generateKey(options);
    addUserId(key, "Bea <bea@example.org>", config);
    addUserId(key, "Abe <abe@example.org>", config);
    revokeUserId(key, 1, RevocationReason::userIdInvalid, "", config);

    auto metadata = metadataForKey(key);
    EXPECT_EQ(metadata.userIDs, (std::vector<std::string>{"Zed <zed@example.org>", "Abe <abe@example.org>"}));

    revokeUserId(key, 0, RevocationReason::userIdInvalid, "", config);
    revokeUserId(key, 2, RevocationReason::userIdInvalid, "", config);
    EXPECT_EQ(metadataForKey(key).userIDs, std::vector<std::string>{"Unknown"});
}

TEST(KeyOperationTests, AlgorithmNamesCoverTheTableAndNameTheRest) {
    const std::pair<int, const char*> rows[] = {{1, "RSA"},
                                                {2, "RSA"},
                                                {3, "RSA"},
                                                {16, "ElGamal"},
                                                {17, "DSA"},
                                                {18, "ECDH"},
                                                {19, "ECDSA"},
                                                {22, "EdDSA"},
                                                {25, "X25519"},
                                                {26, "X448"},
                                                {27, "Ed25519"},
                                                {28, "Ed448"},
                                                {99, "OpenPGP algorithm 99"}};
    for (const auto& [number, name] : rows)
        EXPECT_EQ(algorithmName(number), name) << number;
}

TEST(KeyOperationTests, PrivateKeyRingChecksCountsBeforeParsing) {
    auto failure = [](std::vector<WipedString> keys, std::vector<WipedString> passphrases) {
        try {
            privateKeyRing(keys, passphrases);
        } catch (const BridgeError& error) {
            return std::string(error.what());
        }
        return std::string("<accepted>");
    };
    EXPECT_EQ(failure({"garbage", "garbage"}, {"cA=="}), "Private key and passphrase counts differ");
    EXPECT_EQ(failure({}, {}), "Invalid number of private OpenPGP keys");
    EXPECT_EQ(failure(std::vector<WipedString>(257, WipedString("x")), {}), "Invalid number of private OpenPGP keys");
}

TEST(KeyOperationTests, ValidatePrivateKeyNeedsAKeyWithPrivateMaterial) {
    const auto generated = generate();
    ASSERT_EQ(errorOf(generated), "");
    const auto privateKey = generated.at("privateKey").get<std::string>();
    auto validate = [](json fields) {
        fields["operation"] = "validatePrivateKey";
        return errorOf(call(fields));
    };
    EXPECT_EQ(validate(json::object()), "A private key is required");
    // An unprotected key opens with any passphrase or none.
    EXPECT_EQ(validate({{"signerKey", privateKey}}), "");
    EXPECT_EQ(validate({{"signerKey", privateKey}, {"signerPassphrase", "not base64 at all"}}), "");
    EXPECT_EQ(validate({{"signerKey", generated.at("publicKey")}}), "The selected OpenPGP key has no private material");
    EXPECT_TRUE(startsWith(validate({{"signerKey", b64("junk")}}), "Unable to parse private OpenPGP key: "));
}
