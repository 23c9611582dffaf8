// Messages made by gpg and OpenPGP.js for a key of the engine's vault, read
// back through the engine (vault lookup, unlock, bridge), and the engine's
// own messages read by gpg.

#include "OpenPGPKeyVaultFixture.h"

#include "openpgp/bridge/PeerProcess.h"
#include "varek/crypto/EmbeddedOpenPGPEngine.h"

using namespace varek;
using namespace varek::crypto;
using namespace varek::crypto::test;
using openpgp::bridge::testing::PeerFolder;

namespace {

const std::string text = "Hello engine,\n- a list\nlast line\n";
constexpr const char* passphrase = "engine passphrase";

class EmbeddedOpenPGPEngineInterop : public OpenPGPKeyVaultFixture {
protected:
    void SetUp() override {
        OpenPGPKeyVaultFixture::SetUp();
        sync->enabled = false;
        vault = makeVault();
        engine = std::make_unique<EmbeddedOpenPGPEngine>(*vault);
        fingerprint = run(engine->generateKey("Engine", "engine@example.org", passphrase, std::nullopt));
        peer.write("engine.asc", run(engine->exportPublicKey(fingerprint)));
        peer.write("text.txt", text);
    }

    void expectValid(const OpenPGPDecryptionOutcome& outcome, const std::string& data) {
        EXPECT_EQ(outcome.data, data);
        EXPECT_TRUE(outcome.wasSigned);
        EXPECT_TRUE(outcome.signatureValid);
        EXPECT_EQ(outcome.signatureState, OpenPGPEngineSignatureState::valid);
    }

    std::unique_ptr<OpenPGPKeyVault> vault;
    std::unique_ptr<EmbeddedOpenPGPEngine> engine;
    std::string fingerprint;
    PeerFolder peer;
};

#define ASSERT_RAN(command)                                                                                            \
    do {                                                                                                               \
        const auto result_ = (command);                                                                                \
        ASSERT_EQ(result_.status, 0) << result_.err;                                                                   \
    } while (false)

} // namespace

TEST_F(EmbeddedOpenPGPEngineInterop, GnuPGMessagesBothWays) {
    ASSERT_RAN(peer.gpg("--import engine.asc"));
    ASSERT_RAN(peer.gpg("--quick-gen-key '<gpg@example.org>' ed25519 sign never"));
    const auto listed = peer.gpg("--with-colons --list-keys '<gpg@example.org>'");
    const auto at = listed.out.find("\nfpr:::::::::");
    ASSERT_NE(at, std::string::npos) << listed.out;
    const auto gpgFingerprint = listed.out.substr(at + 13, 40);
    ASSERT_RAN(peer.gpg("--quick-add-key " + gpgFingerprint + " cv25519 encr never"));
    EXPECT_EQ(run(engine->importPublicKey(peer.gpg("--armor --export " + gpgFingerprint).out, "Manual import")),
              gpgFingerprint);

    // Another private key of the vault whose seal no longer opens must not
    // keep the right key from decrypting.
    run(engine->generateKey("Other", "other@example.org", passphrase, std::nullopt));
    auto index = fileText(indexPath);
    const auto last = index.rfind("\"sealedPrivateKey\":\"") + 20;
    index.replace(last, index.find('"', last) - last, std::string(40, 'A'));
    writeFile(indexPath, index);
    vault = makeVault();
    engine = std::make_unique<EmbeddedOpenPGPEngine>(*vault);

    const std::string asGpg = "--trust-model always -u " + gpgFingerprint + " ";
    ASSERT_RAN(peer.gpg(asGpg + "--armor -r " + fingerprint + " --sign --encrypt -o enc text.txt"));
    expectValid(run(engine->decrypt(peer.read("enc"))), text);

    ASSERT_RAN(peer.gpg(asGpg + "--clearsign -o clear text.txt"));
    const auto verified = run(engine->verify(peer.read("clear"), std::nullopt, OpenPGPSignatureKind::cleartext, false));
    EXPECT_TRUE(verified.signatureValid);
    EXPECT_EQ(verified.data, text.substr(0, text.size() - 1));

    const auto encrypted = run(engine->encrypt(text, {gpgFingerprint}, fingerprint, true, false));
    peer.write("from-engine", encrypted);
    const auto decrypted = peer.gpg("--status-fd 2 -o out -d from-engine");
    EXPECT_EQ(decrypted.status, 0) << decrypted.err;
    EXPECT_NE(decrypted.err.find("[GNUPG:] GOODSIG"), std::string::npos) << decrypted.err;
    EXPECT_EQ(peer.read("out"), text);

    // A vault without keys still gives the reader the signed text.
    testkit::TempDir emptyFolder;
    OpenPGPKeyVault emptyVault(emptyFolder / "KeyVault.json", secrets, nullptr);
    EmbeddedOpenPGPEngine empty(emptyVault);
    ASSERT_RAN(peer.gpg(asGpg + "--sign -o signed text.txt"));
    for (const auto& [kind, message, content] :
         {std::tuple{OpenPGPSignatureKind::cleartext, peer.read("clear"), text.substr(0, text.size() - 1)},
          std::tuple{OpenPGPSignatureKind::inline_, peer.read("signed"), text}}) {
        const auto unverified = run(empty.verify(message, std::nullopt, kind, false));
        EXPECT_EQ(unverified.data, content);
        EXPECT_TRUE(unverified.wasSigned);
        EXPECT_FALSE(unverified.signatureValid);
        EXPECT_FALSE(unverified.signerKeyID);
        EXPECT_EQ(unverified.signatureState, OpenPGPEngineSignatureState::invalid);
    }

    const auto signature = run(engine->sign(text, fingerprint, OpenPGPSignatureKind::detached, true, false));
    peer.write("sig", signature);
    EXPECT_EQ(peer.gpg("--verify sig text.txt").status, 0);
}

TEST_F(EmbeddedOpenPGPEngineInterop, OpenPGPjsMessages) {
    const std::string npmFolder = std::string(VAREK_BINARY_DIR) + "/npm";
    if (!std::filesystem::exists(npmFolder + "/node_modules/openpgp/package.json")) {
        ASSERT_RAN(peer.run("npm install --prefix '" + npmFolder + "' openpgp@6"));
    }
    const std::string scripts = std::string(VAREK_SOURCE_DIR) + "/tests/openpgp/bridge/";
    const auto node = [&](const std::string& script, const std::string& arguments) {
        return peer.run("VAREK_NPM='" + npmFolder + "' node '" + scripts + script + "' " + arguments);
    };
    const auto made = node("openpgpjs-peer.mjs", "generate curve25519 'js passphrase'");
    ASSERT_EQ(made.status, 0) << made.err;
    const auto secret = nlohmann::json::parse(made.out).value("privateKey", "");
    peer.write("js-secret.asc", secret);
    // The peer's key joins the vault with its private part, so the engine
    // also holds what verifies the peer's signatures.
    const auto jsFingerprint = run(engine->importKey(secret, std::string("js passphrase"), KeyValidity::full));

    ASSERT_RAN(node("openpgpjs-messages.mjs", "encrypt engine.asc js-secret.asc 'js passphrase' armor text.txt enc"));
    expectValid(run(engine->decrypt(peer.read("enc"))), text);

    ASSERT_RAN(node("openpgpjs-messages.mjs", "sign js-secret.asc 'js passphrase' inline binary text.txt signed"));
    const auto verified = run(engine->verify(peer.read("signed"), std::nullopt, OpenPGPSignatureKind::inline_, false));
    EXPECT_TRUE(verified.signatureValid);
    EXPECT_EQ(verified.data, text);
    EXPECT_FALSE(jsFingerprint.empty());
}
