// Version 6 interop with OpenPGP.js 6, both ways. The test installs the npm
// package into the build folder when it is missing; nothing is committed.

#include "BridgeTestSupport.h"
#include "PeerProcess.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace openpgp::bridge::testing;
using nlohmann::json;

namespace {

const std::string npmFolder = std::string(VAREK_BINARY_DIR) + "/npm";
const std::string script = std::string(VAREK_SOURCE_DIR) + "/tests/openpgp/bridge/openpgpjs-peer.mjs";

class OpenPGPjsInteropTests : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(npmFolder + "/node_modules/openpgp/package.json")) {
            PeerFolder installer;
            const auto installed = installer.run("npm install --prefix '" + npmFolder + "' openpgp@6");
            ASSERT_EQ(installed.status, 0) << installed.err;
        }
    }

    json node(const std::string& arguments) {
        const auto result = peer.run("VAREK_NPM='" + npmFolder + "' node '" + script + "' " + arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.status == 0 ? json::parse(result.out) : json::object();
    }

    PeerFolder peer;
};

} // namespace

TEST_F(OpenPGPjsInteropTests, BridgeInspectsAndUnlocksArgon2OcbKeys) {
    for (const char* curve : {"curve25519", "curve448"}) {
        const auto made = node(std::string("generate ") + curve + " 'js passphrase'");
        ASSERT_TRUE(made.contains("privateKey")) << curve;
        const auto privateKey = b64(made.at("privateKey").get<std::string>());

        const auto inspected = call({{"operation", "inspect"}, {"keys", {privateKey}}});
        ASSERT_EQ(errorOf(inspected), "") << curve;
        const auto& key = inspected.at("key");
        EXPECT_EQ(key.at("fingerprint"), made.at("fingerprint"));
        EXPECT_EQ(key.at("packetVersion"), 6);
        EXPECT_EQ(key.at("algorithm"), curve == std::string("curve25519") ? "Ed25519" : "Ed448");
        EXPECT_EQ(key.at("userIDs"), json({"Js Peer <js@example.org>"}));
        EXPECT_TRUE(key.at("isLocked"));
        EXPECT_TRUE(key.at("canEncrypt"));
        EXPECT_TRUE(key.contains("expiresAt"));

        const json validate = {{"operation", "validatePrivateKey"}, {"signerKey", privateKey}};
        auto withPassphrase = [&](const char* passphrase) {
            auto request = validate;
            request["signerPassphrase"] = b64(passphrase);
            return errorOf(call(request));
        };
        EXPECT_EQ(withPassphrase("js passphrase"), "") << curve;
        EXPECT_EQ(withPassphrase("wrong"), "Unable to unlock the private OpenPGP key") << curve;
    }
}

TEST_F(OpenPGPjsInteropTests, OpenPGPjsReadsBridgeEditsOfVersionSixKeys) {
    const auto made = node("generate curve25519 'js passphrase'");
    ASSERT_TRUE(made.contains("privateKey"));
    json current = {{"privateKey", b64(made.at("privateKey").get<std::string>())}};
    const json passphrase = {{"signerPassphrase", b64("js passphrase")}};
    auto edit = [&](const std::string& operation, json fields) {
        fields.update(passphrase);
        fields["operation"] = operation;
        fields["signerKey"] = current.at("privateKey");
        const auto changed = call(fields);
        EXPECT_EQ(errorOf(changed), "") << operation;
        if (changed.value("ok", false)) current = changed;
    };
    edit("addUserID", {{"name", "Js Work"}, {"email", "js@work.example"}});
    edit("rotateSubkey", {{"subkeyKind", "encryption"}});
    edit("extendExpiration", {{"lifetimeSeconds", 2 * 365 * 24 * 3600}});
    ASSERT_TRUE(current.contains("key"));

    peer.write("edited.asc", unb64(current.at("privateKey")));
    const auto read = node("read edited.asc 'js passphrase'");
    ASSERT_TRUE(read.contains("fingerprint"));
    EXPECT_EQ(read.at("fingerprint"), made.at("fingerprint"));
    EXPECT_EQ(read.at("version"), 6);
    EXPECT_TRUE(read.at("decrypted"));
    EXPECT_EQ(read.at("expiresAt"), current.at("key").at("expiresAt"));
    EXPECT_EQ(read.at("userIDs").size(), 2u) << read.dump();
    ASSERT_EQ(read.at("subkeys").size(), 2u) << read.dump();
    EXPECT_TRUE(read.at("subkeys")[0].at("revoked"));
    EXPECT_FALSE(read.at("subkeys")[1].at("revoked"));
    EXPECT_EQ(read.at("subkeys")[1].at("algorithm"), "x25519");
    EXPECT_EQ(read.at("subkeys")[1].at("version"), 6);
}
