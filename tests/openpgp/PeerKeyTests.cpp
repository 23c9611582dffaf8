// Version 4 keys made by the peers gpg and sq are read, verified and
// unlocked; keys made here are accepted by them.
#include "PeerTools.h"
#include "TestSupport.h"

#include "openpgp/Armor.h"
#include "openpgp/Certification.h"
#include "openpgp/Error.h"
#include "openpgp/Key.h"
#include "openpgp/KeyGeneration.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

namespace openpgp {
namespace {

using test::bytesOf;
using test::readText;
using test::runCommand;
using test::secretMatchesPublic;
using test::TemporaryHome;

using test::now;

class GpgKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::haveTool("gpg")) {
            return;
        }
        home_ = new TemporaryHome();
        makeKey("Bob Peer <bob@example.org>", "bob@example.org", "ed25519", "cv25519");
        makeKey("Rita Rsa <rita@example.org>", "rita@example.org", "rsa3072", "rsa3072");
        makeKey("Nina Nist <nina@example.org>", "nina@example.org", "nistp521", "nistp521");
        makeKey("Dora Dsa <dora@example.org>", "dora@example.org", "dsa2048", "elg2048");
    }
    static void makeKey(const std::string& userId, const std::string& email, const std::string& primary,
                        const std::string& subkey) {
        auto generated =
            runCommand(home_->gpg("--quick-gen-key '" + userId + "' " + primary + " cert,sign never", passphrase));
        ASSERT_EQ(generated.status, 0) << generated.output;
        auto added = runCommand(home_->gpg("--quick-add-key " + fingerprintOf(email) + " " + subkey + " encr never",
                                           passphrase));
        ASSERT_EQ(added.status, 0) << added.output;
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override {
        if (home_ == nullptr) {
            GTEST_SKIP() << "gpg is not installed";
        }
    }

    static std::string fingerprintOf(const std::string& who) {
        auto listed = runCommand(home_->gpg("--with-colons --list-keys " + who));
        std::size_t at = listed.output.find("\nfpr:");
        if (at == std::string::npos) {
            return {};
        }
        std::size_t start = listed.output.find_first_not_of(':', at + 5);
        return listed.output.substr(start, listed.output.find(':', start) - start);
    }
    static Key exported(const std::string& options) {
        std::string file = home_->file("export.asc");
        auto result = runCommand(home_->gpg("--armor --output '" + file + "' " + options, passphrase));
        EXPECT_EQ(result.status, 0) << result.output;
        return parseKey(bytesOf(readText(file)));
    }

    static inline TemporaryHome* home_ = nullptr;
    static constexpr const char* passphrase = "gpg peer passphrase";
};

TEST_F(GpgKeys, ProtectedSecretKeysParseVerifyAndUnlock) {
    for (const char* who : {"bob@example.org", "rita@example.org", "nina@example.org"}) {
        SCOPED_TRACE(who);
        Key key = exported(std::string("--export-secret-keys ") + who);
        EXPECT_EQ(key.primary.fingerprintHex(), fingerprintOf(who));
        EXPECT_TRUE(key.isLocked());
        EXPECT_EQ(key.primary.s2k.type, StringToKey::Type::iteratedSalted);
        std::uint32_t at = now();
        ASSERT_EQ(key.validUserIds(at).size(), 1u);
        EXPECT_TRUE(key.canSign(at));
        EXPECT_TRUE(key.canEncrypt(at));

        Key wrong = key;
        EXPECT_THROW(wrong.unlock(view("wrong")), Error);
        key.unlock(view(passphrase));
        EXPECT_FALSE(key.isLocked());
        EXPECT_TRUE(secretMatchesPublic(key.primary));
        EXPECT_TRUE(secretMatchesPublic(key.subkeys.at(0).key));
        // The unlocked primary signs, and the signature verifies.
        SignatureConfig config;
        config.time = at;
        addUserId(key, "Extra <extra@example.org>", config);
        EXPECT_EQ(parseKey(key.serialize(false)).validUserIds(at).size(), 2u);
    }
}

TEST_F(GpgKeys, DsaAndElGamalKeysAreInspectedButNeverUsable) {
    Key key = exported("--export-secret-keys dora@example.org");
    std::uint32_t at = now();
    EXPECT_EQ(key.primary.algorithm, PublicKeyAlgorithm::dsa);
    EXPECT_EQ(key.primary.bitLength(), 2048u);
    EXPECT_EQ(key.validUserIds(at).size(), 1u) << "the DSA self-signature verifies";
    EXPECT_FALSE(key.canSign(at));
    EXPECT_FALSE(key.canEncrypt(at));
    key.unlock(view(passphrase));
    EXPECT_FALSE(key.isLocked());
}

TEST_F(GpgKeys, SecretSubkeysExportHasAStubPrimary) {
    Key key = exported("--export-secret-subkeys bob@example.org");
    EXPECT_TRUE(key.primary.isGnuStub());
    EXPECT_FALSE(key.primary.secretAvailable());
    ASSERT_EQ(key.subkeys.size(), 1u);
    EXPECT_FALSE(key.subkeys[0].key.isGnuStub());
    EXPECT_TRUE(key.isLocked());
    key.unlock(view(passphrase));
    EXPECT_FALSE(key.isLocked());
    EXPECT_TRUE(key.subkeys[0].key.secretAvailable());
    EXPECT_FALSE(key.primary.secretAvailable());
    // A stub round-trips as a stub.
    Key reread = parseKey(key.serialize(true));
    EXPECT_TRUE(reread.primary.isGnuStub());
    EXPECT_EQ(reread.primary.s2k.gnuMode, 1);
}

TEST_F(GpgKeys, GeneratedKeysImportAndSignInGpg) {
    TemporaryHome other;
    KeyGenerationOptions options;
    options.primaryType = KeyType::eddsaLegacy;
    options.subkeyType = KeyType::ecdhCurve25519Legacy;
    options.userId = "Gene Rated <gene@example.org>";
    options.config.keyLifetime = 86400 * 30;
    Key key = generateKey(options);
    key.protect(view("generated passphrase"), KeyProtection::rfc4880());
    std::ofstream(other.file("secret.asc")) << key.armored(true);

    auto imported = runCommand(other.gpg("--import '" + other.file("secret.asc") + "'"));
    ASSERT_EQ(imported.status, 0) << imported.output;
    auto listed = runCommand(other.gpg("--with-colons --list-secret-keys gene@example.org"));
    EXPECT_NE(listed.output.find(key.primary.fingerprintHex()), std::string::npos) << listed.output;
    // gpg drops user IDs whose self-signature fails; an untrusted import shows validity "-".
    EXPECT_NE(listed.output.find("uid:-:"), std::string::npos) << listed.output;
    // Signing needs gpg to open our protection with the passphrase; the
    // wrong one goes first, before the agent caches the right one.
    std::ofstream(other.file("data.txt")) << "signed by a generated key\n";
    auto wrong = runCommand(other.gpg("--local-user gene@example.org --output '" + other.file("x.sig") +
                                          "' --detach-sign '" + other.file("data.txt") + "'",
                                      "not it"));
    EXPECT_NE(wrong.status, 0);
    auto signedData = runCommand(other.gpg("--local-user gene@example.org --detach-sign '" + other.file("data.txt") +
                                               "'",
                                           "generated passphrase"));
    EXPECT_EQ(signedData.status, 0) << signedData.output;
    auto verified = runCommand(other.gpg("--verify '" + other.file("data.txt.sig") + "' '" + other.file("data.txt") +
                                         "'"));
    EXPECT_EQ(verified.status, 0) << verified.output;

    // A revocation made here revokes the key in gpg.
    SignatureConfig config;
    key.unlock(view("generated passphrase"));
    key.revocations.push_back(makeKeyRevocation(key, RevocationReason::retired, "", config));
    std::ofstream(other.file("revoked.asc")) << key.armored(false);
    ASSERT_EQ(runCommand(other.gpg("--import '" + other.file("revoked.asc") + "'")).status, 0);
    listed = runCommand(other.gpg("--with-colons --list-keys gene@example.org"));
    EXPECT_NE(listed.output.find("pub:r:"), std::string::npos) << listed.output;
}

TEST(SqKeys, SqKeysParseVerifyUnlockAndTheirRevocationMatches) {
    if (!test::haveTool("sq")) {
        GTEST_SKIP() << "sq is not installed";
    }
    TemporaryHome home;
    std::string plain = home.file("key.pgp");
    auto generated = runCommand("sq key generate --userid 'Carol Sq <carol@example.org>' --export '" + plain + "'");
    ASSERT_EQ(generated.status, 0) << generated.output;
    // sq asks for passwords on a terminal only; script(1) gives it one.
    std::string protectedFile = home.file("protected.pgp");
    auto locked = runCommand("printf 'sq peer pw\\nsq peer pw\\n' | script -qec \"sq key password '" + plain +
                             "' -o '" + protectedFile + "'\" /dev/null");
    ASSERT_EQ(locked.status, 0) << locked.output;

    Key key = parseKey(bytesOf(readText(protectedFile)));
    std::uint32_t at = now();
    EXPECT_TRUE(key.isLocked());
    ASSERT_EQ(key.validUserIds(at).size(), 1u);
    EXPECT_EQ(key.subkeys.size(), 3u);
    // The primary only certifies: signing goes through the subkey and its back-signature.
    auto signers = key.signingKeys(at);
    ASSERT_EQ(signers.size(), 1u);
    EXPECT_TRUE(signers[0]->isSubkey);
    EXPECT_TRUE(key.canEncrypt(at));
    ASSERT_TRUE(key.expirationTime());
    EXPECT_THROW(Key(key).unlock(view("sq peer px")), Error);
    key.unlock(view("sq peer pw"));
    EXPECT_FALSE(key.isLocked());
    Key unprotected = parseKey(bytesOf(readText(plain)));
    EXPECT_TRUE(constantTimeEqual(key.primary.secretFields, unprotected.primary.secretFields));

    ArmorBlock armored = dearmor(bytesOf(readText(plain + ".rev")));
    std::vector<Packet> certificate = parsePackets(armored.data);
    Signature revocation;
    for (const auto& packet : certificate) {
        if (packet.tag == PacketTag::signature) {
            revocation = Signature::parse(packet);
        }
    }
    EXPECT_TRUE(verifyKeyRevocation(key, revocation));
}

TEST(SqKeys, SqInspectAcceptsGeneratedKeys) {
    if (!test::haveTool("sq")) {
        GTEST_SKIP() << "sq is not installed";
    }
    TemporaryHome home;
    KeyGenerationOptions options;
    options.primaryType = KeyType::eddsaLegacy;
    options.subkeyType = KeyType::ecdhCurve25519Legacy;
    options.userId = "Ina Spect <ina@example.org>";
    Key key = generateKey(options);
    addSubkey(key, KeyType::eddsaLegacy, 0, true, SignatureConfig{});
    key.protect(view("inspect me"), KeyProtection::rfc4880());
    std::ofstream(home.file("key.asc")) << key.armored(true);
    auto inspected = runCommand("sq inspect '" + home.file("key.asc") + "'");
    ASSERT_EQ(inspected.status, 0) << inspected.output;
    EXPECT_NE(inspected.output.find("Transferable Secret Key"), std::string::npos) << inspected.output;
    EXPECT_NE(inspected.output.find(key.primary.fingerprintHex()), std::string::npos);
    EXPECT_NE(inspected.output.find("Ina Spect <ina@example.org>"), std::string::npos);
    EXPECT_EQ(inspected.output.find("Invalid"), std::string::npos) << inspected.output;
    EXPECT_NE(inspected.output.find("signing"), std::string::npos) << inspected.output;
}

} // namespace
} // namespace openpgp
