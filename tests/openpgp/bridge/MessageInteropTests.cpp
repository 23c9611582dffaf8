// The message operations against real peers, both ways: gpg 2.2 and sq 0.27
// with version 4 keys, OpenPGP.js 6 with version 4 and version 6 keys. Each
// peer encrypts, signs and signs-and-encrypts for the bridge, which decrypts
// and verifies it; and the other way round, in binary and armor, detached,
// inline and cleartext.

#include "BridgeTestSupport.h"
#include "PeerProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace openpgp::bridge::testing;
using nlohmann::json;

namespace {

const std::string npmFolder = std::string(VAREK_BINARY_DIR) + "/npm";
const std::string keyScript = std::string(VAREK_SOURCE_DIR) + "/tests/openpgp/bridge/openpgpjs-peer.mjs";
const std::string messageScript = std::string(VAREK_SOURCE_DIR) + "/tests/openpgp/bridge/openpgpjs-messages.mjs";

// Text with the line endings and trailing blanks that text handling must
// keep exact, and a dash line for the cleartext framework.
const std::string sampleText = "Hello peer,\n- a list\ntrailing  \nlast line\n";

struct BridgeKey {
    std::string privateKey; // base64 of the armored block, as the bridge speaks
    std::string publicKey;
    std::string fingerprint;
};

BridgeKey bridgeKey(const std::string& email) {
    const auto made = generate("Bridge", email);
    EXPECT_EQ(errorOf(made), "");
    return {made.at("privateKey"), made.at("publicKey"), made.at("key").at("fingerprint")};
}

json bridgeDecrypt(const std::string& message, const std::string& privateKey, const std::string& verificationKey) {
    return call({{"operation", "decrypt"}, {"data", b64(message)}, {"privateKeys", {privateKey}},
                 {"keys", {verificationKey}}});
}

json bridgeVerify(const std::string& data, const std::string& kind, const std::string& key,
                  const std::string& signature = "") {
    json request = {{"operation", "verify"}, {"data", b64(data)}, {"signatureKind", kind}, {"keys", {key}}};
    if (!signature.empty()) request["signature"] = b64(signature);
    return call(request);
}

json bridgeEncrypt(const std::string& plaintext, const std::string& recipient, const BridgeKey& signer, bool armor) {
    return call({{"operation", "encrypt"}, {"data", b64(plaintext)}, {"keys", {recipient}},
                 {"signerKey", signer.privateKey}, {"armor", armor}});
}

json bridgeSign(const std::string& data, const std::string& kind, const std::string& signer, bool armor,
                const std::string& passphrase = "") {
    json request = {{"operation", "sign"}, {"data", b64(data)}, {"signatureKind", kind}, {"signerKey", signer},
                    {"armor", armor}};
    if (!passphrase.empty()) request["signerPassphrase"] = b64(passphrase);
    return call(request);
}

void expectValid(const json& response, const std::string& expectedData = "") {
    EXPECT_EQ(errorOf(response), "");
    EXPECT_EQ(response.value("signatureState", ""), "valid");
    if (!expectedData.empty()) {
        ASSERT_TRUE(response.contains("data"));
        EXPECT_EQ(unb64(response.at("data")), expectedData);
    }
}

// A peer command that must succeed; its error output explains a failure.
#define ASSERT_RAN(command)                                                                                            \
    do {                                                                                                               \
        const auto result_ = (command);                                                                                \
        ASSERT_EQ(result_.status, 0) << result_.err;                                                                   \
    } while (false)

const char* const signatureKinds[] = {"detached", "inline", "cleartext"};

class MessageInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<PeerFolder>();
        bridge_ = std::make_unique<BridgeKey>(bridgeKey("bridge@example.org"));
        folder_->write("bridge.asc", unb64(bridge_->publicKey));
        folder_->write("bridge-secret.asc", unb64(bridge_->privateKey));
    }
    static void TearDownTestSuite() {
        bridge_.reset();
        folder_.reset();
    }

    static PeerFolder& peer() { return *folder_; }
    static const BridgeKey& bridge() { return *bridge_; }

    static std::unique_ptr<PeerFolder> folder_;
    static std::unique_ptr<BridgeKey> bridge_;
};
std::unique_ptr<PeerFolder> MessageInterop::folder_;
std::unique_ptr<BridgeKey> MessageInterop::bridge_;

} // namespace

// gpg with an EdDSA/ECDH Curve25519, an RSA and a NIST P-256 key.
TEST_F(MessageInterop, GnuPG) {
    ASSERT_RAN(peer().gpg("--import bridge.asc"));
    peer().write("text.txt", sampleText);
    struct GpgKey {
        const char* email;
        const char* primary;
        const char* subkey;
    };
    for (const GpgKey& kind : {GpgKey{"g-ed@example.org", "ed25519", "cv25519"}, GpgKey{"g-rsa@example.org", "rsa2048", "rsa2048"},
                               GpgKey{"g-p256@example.org", "nistp256", "nistp256"}}) {
        SCOPED_TRACE(kind.email);
        const std::string email = kind.email;
        ASSERT_RAN(peer().gpg("--quick-gen-key '<" + email + ">' " + kind.primary + " sign never"));
        const auto listed = peer().gpg("--with-colons --list-keys '<" + email + ">'");
        const auto at = listed.out.find("\nfpr:::::::::");
        ASSERT_NE(at, std::string::npos) << listed.out;
        const std::string fingerprint = listed.out.substr(at + 13, 40);
        ASSERT_RAN(peer().gpg("--quick-add-key " + fingerprint + " " + kind.subkey + " encr never"));
        const auto exported = peer().gpg("--armor --export " + fingerprint);
        const std::string gpgPublic = b64(exported.out);
        const std::string asGpg = "--trust-model always -u " + fingerprint + " ";

        // gpg to the bridge: signed and encrypted, signed only, both forms.
        for (const std::string armor : {"", "--armor "}) {
            ASSERT_RAN(peer().gpg(asGpg + armor + "-r " + bridge().fingerprint + " --sign --encrypt -o enc text.txt"));
            expectValid(bridgeDecrypt(peer().read("enc"), bridge().privateKey, gpgPublic), sampleText);
            ASSERT_RAN(peer().gpg(asGpg + armor + "-r " + bridge().fingerprint + " --encrypt -o plain-enc text.txt"));
            const auto unsigned_ = bridgeDecrypt(peer().read("plain-enc"), bridge().privateKey, gpgPublic);
            EXPECT_EQ(unsigned_.value("signatureState", ""), "notSigned");
            EXPECT_EQ(unb64(unsigned_.value("data", "")), sampleText);
            ASSERT_RAN(peer().gpg(asGpg + armor + "--detach-sign -o sig text.txt"));
            expectValid(bridgeVerify(sampleText, "detached", gpgPublic, peer().read("sig")));
            ASSERT_RAN(peer().gpg(asGpg + armor + "--sign -o signed text.txt"));
            expectValid(bridgeVerify(peer().read("signed"), "inline", gpgPublic), sampleText);
        }
        ASSERT_RAN(peer().gpg(asGpg + "--clearsign -o clear text.txt"));
        // gpg takes the text's last line break as the one before the
        // signature, which is not part of what is signed.
        expectValid(bridgeVerify(peer().read("clear"), "cleartext", gpgPublic), sampleText.substr(0, sampleText.size() - 1));
        // Signed by a key the bridge was not given.
        const auto unknown = bridgeVerify(peer().read("clear"), "cleartext", bridge().publicKey);
        EXPECT_EQ(unknown.value("signatureState", ""), "invalid");
        EXPECT_EQ(unknown.value("signerKeyID", ""), fingerprint);

        // The bridge to gpg.
        for (bool armor : {false, true}) {
            const auto encrypted = bridgeEncrypt(sampleText, gpgPublic, bridge(), armor);
            ASSERT_EQ(errorOf(encrypted), "");
            peer().write("from-bridge", unb64(encrypted.at("data")));
            const auto decrypted = peer().gpg("--status-fd 2 -o out -d from-bridge");
            EXPECT_EQ(decrypted.status, 0) << decrypted.err;
            EXPECT_NE(decrypted.err.find("[GNUPG:] GOODSIG"), std::string::npos) << decrypted.err;
            EXPECT_EQ(peer().read("out"), sampleText);
            for (const char* kindName : signatureKinds) {
                SCOPED_TRACE(kindName);
                const auto made = bridgeSign(sampleText, kindName, bridge().privateKey, armor);
                ASSERT_EQ(errorOf(made), "");
                peer().write("bridge-signed", unb64(made.at("data")));
                const auto checked = std::string(kindName) == "detached"
                                         ? peer().gpg("--status-fd 2 --verify bridge-signed text.txt")
                                         : peer().gpg("--status-fd 2 -o out -d bridge-signed");
                EXPECT_EQ(checked.status, 0) << checked.err;
                EXPECT_NE(checked.err.find("[GNUPG:] GOODSIG"), std::string::npos) << checked.err;
                if (std::string(kindName) != "detached") {
                    EXPECT_EQ(peer().read("out").substr(0, 11), "Hello peer,");
                }
            }
        }
    }
}

TEST_F(MessageInterop, GnuPGCompressionBombFailsCleanly) {
    ASSERT_RAN(peer().gpg("--import bridge.asc"));
    ASSERT_RAN(peer().run("dd if=/dev/zero of=zeros bs=1M count=66"));
    ASSERT_RAN(peer().gpg("--trust-model always -z 9 -r " + bridge().fingerprint + " -o bomb -e zeros"));
    const std::string bomb = peer().read("bomb");
    EXPECT_LT(bomb.size(), 1u << 20);
    const auto response = call({{"operation", "decrypt"}, {"data", b64(bomb)}, {"privateKeys", {bridge().privateKey}}});
    EXPECT_EQ(errorOf(response), "OpenPGP decryption failed: Decompressed data exceeds the size limit");
    EXPECT_FALSE(response.contains("data"));
}

TEST_F(MessageInterop, GnuPGBzip2MessagesAreRead) {
    ASSERT_RAN(peer().gpg("--import bridge.asc"));
    ASSERT_RAN(peer().gpg("--quick-gen-key '<g-bz@example.org>' ed25519 sign never"));
    const std::string gpgPublic = b64(peer().gpg("--armor --export '<g-bz@example.org>'").out);
    peer().write("text.txt", sampleText);
    const std::string asGpg = "--trust-model always -u '<g-bz@example.org>' --compress-algo bzip2 ";
    ASSERT_RAN(peer().gpg(asGpg + "--sign -o signed text.txt"));
    ASSERT_NE(peer().gpg("--list-packets signed").out.find("compressed packet: algo=3"), std::string::npos);
    expectValid(bridgeVerify(peer().read("signed"), "inline", gpgPublic), sampleText);
    ASSERT_RAN(peer().gpg(asGpg + "-r " + bridge().fingerprint + " --sign --encrypt -o enc text.txt"));
    expectValid(bridgeDecrypt(peer().read("enc"), bridge().privateKey, gpgPublic), sampleText);

    // A bzip2 bomb stops at the limit as a zlib one does.
    ASSERT_RAN(peer().run("dd if=/dev/zero of=zeros bs=1M count=66"));
    ASSERT_RAN(peer().gpg("--trust-model always -z 9 --compress-algo bzip2 -r " + bridge().fingerprint +
                          " -o bomb -e zeros"));
    const auto response = bridgeDecrypt(peer().read("bomb"), bridge().privateKey, gpgPublic);
    EXPECT_EQ(errorOf(response), "OpenPGP decryption failed: Decompressed data exceeds the size limit");
}

TEST_F(MessageInterop, Sequoia) {
    peer().write("text.txt", sampleText);
    ASSERT_RAN(peer().run("sq key generate --userid '<sq@example.org>' --export sq.pgp"));
    ASSERT_RAN(peer().run("sq key extract-cert -o sq.cert sq.pgp"));
    const std::string sqPublic = b64(peer().read("sq.cert"));
    const auto inspected = call({{"operation", "inspect"}, {"keys", {sqPublic}}});
    ASSERT_EQ(errorOf(inspected), "");

    for (const std::string binary : {"", "--binary "}) {
        ASSERT_RAN(peer().run("sq --force encrypt " + binary + "--recipient-cert bridge.asc --signer-key sq.pgp -o enc text.txt"));
        expectValid(bridgeDecrypt(peer().read("enc"), bridge().privateKey, sqPublic), sampleText);
        ASSERT_RAN(peer().run("sq --force encrypt " + binary + "--recipient-cert bridge.asc -o plain-enc text.txt"));
        const auto unsigned_ = bridgeDecrypt(peer().read("plain-enc"), bridge().privateKey, sqPublic);
        EXPECT_EQ(unsigned_.value("signatureState", ""), "notSigned");
        EXPECT_EQ(unb64(unsigned_.value("data", "")), sampleText);
        ASSERT_RAN(peer().run("sq --force sign " + binary + "--detached --signer-key sq.pgp -o sig text.txt"));
        expectValid(bridgeVerify(sampleText, "detached", sqPublic, peer().read("sig")));
        ASSERT_RAN(peer().run("sq --force sign " + binary + "--signer-key sq.pgp -o signed text.txt"));
        expectValid(bridgeVerify(peer().read("signed"), "inline", sqPublic), sampleText);
    }
    ASSERT_RAN(peer().run("sq --force sign --cleartext-signature --signer-key sq.pgp -o clear text.txt"));
    // sq drops trailing blanks from the text it frames, and its last line
    // break as gpg does; neither is part of the signature.
    expectValid(bridgeVerify(peer().read("clear"), "cleartext", sqPublic), "Hello peer,\n- a list\ntrailing\nlast line");

    for (bool armor : {false, true}) {
        const auto encrypted = bridgeEncrypt(sampleText, sqPublic, bridge(), armor);
        ASSERT_EQ(errorOf(encrypted), "");
        peer().write("from-bridge", unb64(encrypted.at("data")));
        const auto decrypted = peer().run("sq --force decrypt --recipient-key sq.pgp --signer-cert bridge.asc -o out from-bridge");
        EXPECT_EQ(decrypted.status, 0) << decrypted.err;
        EXPECT_EQ(peer().read("out"), sampleText);
        for (const char* kindName : signatureKinds) {
            SCOPED_TRACE(kindName);
            const auto made = bridgeSign(sampleText, kindName, bridge().privateKey, armor);
            peer().write("bridge-signed", unb64(made.at("data")));
            const bool detached = std::string(kindName) == "detached";
            const auto checked = peer().run(std::string("sq --force verify --signer-cert bridge.asc -o out ") +
                                            (detached ? "--detached bridge-signed text.txt" : "bridge-signed"));
            EXPECT_EQ(checked.status, 0) << checked.err;
            if (!detached) {
                EXPECT_EQ(peer().read("out").substr(0, 11), "Hello peer,");
            }
        }
    }
}

TEST_F(MessageInterop, OpenPGPjs) {
    if (!std::filesystem::exists(npmFolder + "/node_modules/openpgp/package.json")) {
        const auto installed = peer().run("npm install --prefix '" + npmFolder + "' openpgp@6");
        ASSERT_EQ(installed.status, 0) << installed.err;
    }
    auto node = [&](const std::string& script, const std::string& arguments) {
        const auto result = peer().run("VAREK_NPM='" + npmFolder + "' node '" + script + "' " + arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.status == 0 ? json::parse(result.out) : json::object();
    };
    peer().write("text.txt", sampleText);

    // Version 4: the peer works with a key the bridge made; version 6: with
    // its own Curve25519 and Curve448 keys under Argon2 and OCB.
    struct PeerKey {
        std::string name, secret, passphrase;
    };
    std::vector<PeerKey> keys;
    const BridgeKey v4 = bridgeKey("js-v4@example.org");
    keys.push_back({"v4", unb64(v4.privateKey), ""});
    for (const char* curve : {"curve25519", "curve448"}) {
        const auto made = node(keyScript, std::string("generate ") + curve + " 'js pass'");
        keys.push_back({curve, made.value("privateKey", ""), "js pass"});
    }
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        peer().write("js-secret.asc", key.secret);
        const std::string jsSecret = b64(key.secret);
        const std::string passphrase = "'" + key.passphrase + "'";
        const auto inspected = call({{"operation", "inspect"}, {"keys", {jsSecret}}});
        ASSERT_EQ(errorOf(inspected), "");
        const std::string jsPublic = inspected.at("publicKey");
        peer().write("js.asc", unb64(jsPublic));

        for (const std::string format : {"binary", "armor"}) {
            node(messageScript, "encrypt bridge.asc js-secret.asc " + passphrase + " " + format + " text.txt enc");
            expectValid(bridgeDecrypt(peer().read("enc"), bridge().privateKey, jsPublic), sampleText);
            // To the peer's own key: version 6 keys get version 2 encrypted data.
            node(messageScript, "encrypt js.asc - '' " + format + " text.txt enc-self");
            const auto self = call({{"operation", "decrypt"}, {"data", b64(peer().read("enc-self"))},
                                    {"privateKeys", {jsSecret}}, {"passphrases", {b64(key.passphrase.empty() ? "x" : key.passphrase)}}});
            EXPECT_EQ(errorOf(self), "");
            EXPECT_EQ(unb64(self.value("data", b64("?"))), sampleText);
            for (const char* kindName : signatureKinds) {
                SCOPED_TRACE(kindName);
                const std::string kind = kindName;
                node(messageScript, "sign js-secret.asc " + passphrase + " " + kind + " " + format + " text.txt signed");
                if (kind == "detached") {
                    expectValid(bridgeVerify(sampleText, kind, jsPublic, peer().read("signed")));
                } else {
                    expectValid(bridgeVerify(peer().read("signed"), kind, jsPublic), kind == "cleartext" ? "" : sampleText);
                }
            }
        }

        for (bool armor : {false, true}) {
            const auto encrypted = call({{"operation", "encrypt"}, {"data", b64(sampleText)}, {"keys", {jsPublic}},
                                         {"signerKey", bridge().privateKey}, {"armor", armor}});
            ASSERT_EQ(errorOf(encrypted), "");
            peer().write("from-bridge", unb64(encrypted.at("data")));
            const auto decrypted = node(messageScript, "decrypt js-secret.asc " + passphrase + " bridge.asc from-bridge out");
            EXPECT_EQ(decrypted.value("signatures", json::array()), json::parse(R"([{"keyID":")" +
                                                                                 bridge().fingerprint.substr(24) +
                                                                                 R"(","valid":true}])"));
            EXPECT_EQ(peer().read("out"), sampleText);
            for (const char* kindName : signatureKinds) {
                SCOPED_TRACE(kindName);
                const std::string kind = kindName;
                const auto made = bridgeSign(sampleText, kind, jsSecret, armor, key.passphrase);
                ASSERT_EQ(errorOf(made), "");
                peer().write("bridge-signed", unb64(made.at("data")));
                const auto checked = node(messageScript, "verify js.asc " + kind + " " +
                                                             (kind == "detached" ? "text.txt bridge-signed" : "bridge-signed -") +
                                                             " out");
                ASSERT_EQ(checked.value("signatures", json::array()).size(), 1u);
                EXPECT_TRUE(checked.at("signatures")[0].value("valid", false));
            }
        }
    }
}
