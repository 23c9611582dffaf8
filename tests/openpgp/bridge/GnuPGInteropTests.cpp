// Version 4 interop with the real peers, both ways: the bridge reads and
// unlocks what gpg and sq make, and they import and use what the bridge
// makes and edits.

#include "BridgeTestSupport.h"
#include "PeerProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

using namespace openpgp::bridge::testing;
using nlohmann::json;

namespace {

// The fingerprints gpg lists for a key, primary first (colon format "fpr").
std::vector<std::string> gpgFingerprints(const PeerFolder& peer, const std::string& what) {
    std::vector<std::string> out;
    std::istringstream lines(peer.gpg("--with-colons --list-keys " + what).out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("fpr:", 0) == 0) out.push_back(line.substr(12, line.find(':', 12) - 12));
    }
    return out;
}

std::string gpgKey(const PeerFolder& peer, const std::string& userId, const std::string& passphrase) {
    EXPECT_EQ(peer.gpg("--quick-gen-key '" + userId + "' ed25519 cert,sign never", passphrase).status, 0);
    const auto fingerprint = gpgFingerprints(peer, "'" + userId + "'").at(0);
    EXPECT_EQ(peer.gpg("--quick-add-key " + fingerprint + " cv25519 encr never", passphrase).status, 0);
    return fingerprint;
}

json inspect(const std::string& keyBytes) { return call({{"operation", "inspect"}, {"keys", {b64(keyBytes)}}}); }

json validate(const std::string& keyBytes, const std::string& passphrase) {
    json request = {{"operation", "validatePrivateKey"}, {"signerKey", b64(keyBytes)}};
    if (!passphrase.empty()) request["signerPassphrase"] = b64(passphrase);
    return call(request);
}

int countOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(GnuPGInteropTests, BridgeInspectsAndUnlocksProtectedGpgKeys) {
    PeerFolder peer;
    const auto fingerprint = gpgKey(peer, "Gia <gia@example.org>", "gpg passphrase");
    ASSERT_EQ(peer.gpg("--quick-gen-key 'Rex <rex@example.org>' rsa2048 default never", "rsa passphrase").status, 0);
    const auto rsaFingerprint = gpgFingerprints(peer, "'Rex <rex@example.org>'").at(0);

    const auto exported = peer.gpg("--armor --export-secret-keys " + fingerprint, "gpg passphrase").out;
    const auto inspected = inspect(exported);
    ASSERT_EQ(errorOf(inspected), "");
    const auto& key = inspected.at("key");
    EXPECT_EQ(key.at("fingerprint"), fingerprint);
    EXPECT_EQ(key.at("userIDs"), json({"Gia <gia@example.org>"}));
    EXPECT_TRUE(key.at("isLocked"));
    EXPECT_TRUE(key.at("canEncrypt"));
    EXPECT_EQ(key.at("keyIdentifiers")[2], gpgFingerprints(peer, fingerprint).at(1));
    EXPECT_EQ(errorOf(validate(exported, "gpg passphrase")), "");
    EXPECT_EQ(errorOf(validate(exported, "not the passphrase")), "Unable to unlock the private OpenPGP key");

    const auto rsa = peer.gpg("--export-secret-keys " + rsaFingerprint, "rsa passphrase").out;
    const auto rsaInspected = inspect(rsa);
    ASSERT_EQ(errorOf(rsaInspected), "");
    EXPECT_EQ(rsaInspected.at("key").at("algorithm"), "RSA");
    EXPECT_EQ(rsaInspected.at("key").at("keySize"), 2048);
    EXPECT_EQ(errorOf(validate(rsa, "rsa passphrase")), "");
}

TEST(GnuPGInteropTests, StubsAreNotLocksButAStubPrimaryCannotBeChanged) {
    PeerFolder peer;
    const auto open = gpgKey(peer, "Ned <ned@example.org>", "");
    const auto subkey = gpgFingerprints(peer, open).at(1);
    ASSERT_EQ(peer.gpg("--delete-secret-keys " + subkey + "!").status, 0);
    const auto withStubSubkey = peer.gpg("--armor --export-secret-keys " + open).out;
    const auto inspected = inspect(withStubSubkey);
    ASSERT_EQ(errorOf(inspected), "");
    EXPECT_FALSE(inspected.at("key").at("isLocked"));
    EXPECT_EQ(errorOf(validate(withStubSubkey, "")), "");

    const auto locked = gpgKey(peer, "Sal <sal@example.org>", "sal passphrase");
    const auto withStubPrimary = peer.gpg("--armor --export-secret-subkeys " + locked, "sal passphrase").out;
    ASSERT_EQ(errorOf(inspect(withStubPrimary)), "");
    EXPECT_EQ(errorOf(call({{"operation", "revokeKey"},
                            {"signerKey", b64(withStubPrimary)},
                            {"signerPassphrase", b64("sal passphrase")}})),
              "The private OpenPGP key is incomplete");
}

TEST(GnuPGInteropTests, GpgUsesBridgeKeysAndHonoursBridgeRevocations) {
    PeerFolder peer;
    const auto generated = generate("Ada", "ada@example.org", 0, "bridge passphrase");
    ASSERT_EQ(errorOf(generated), "");
    const auto fingerprint = generated.at("key").at("fingerprint").get<std::string>();
    peer.write("ada.asc", unb64(generated.at("privateKey")));
    ASSERT_EQ(peer.gpg("--import ada.asc", "bridge passphrase").status, 0) << peer.read(".err");
    EXPECT_EQ(gpgFingerprints(peer, fingerprint).at(0), fingerprint);

    peer.write("note.txt", "a note\n");
    ASSERT_EQ(peer.gpg("--trust-model always -r " + fingerprint + " -u " + fingerprint +
                           " --armor --sign --encrypt -o note.asc note.txt",
                       "bridge passphrase")
                  .status,
              0)
        << peer.read(".err");
    const auto decrypted = peer.gpg("--decrypt note.asc", "bridge passphrase");
    EXPECT_EQ(decrypted.status, 0) << decrypted.err;
    EXPECT_EQ(decrypted.out, "a note\n");
    EXPECT_NE(decrypted.err.find("Good signature"), std::string::npos) << decrypted.err;

    const auto certificate = call({{"operation", "generateRevocationCertificate"},
                                   {"signerKey", generated.at("privateKey")},
                                   {"signerPassphrase", b64("bridge passphrase")},
                                   {"reasonCode", 3},
                                   {"reason", "retired"}});
    ASSERT_EQ(errorOf(certificate), "");
    peer.write("revocation.asc", unb64(certificate.at("data")));
    ASSERT_EQ(peer.gpg("--import revocation.asc").status, 0) << peer.read(".err");
    const auto listing = peer.gpg("--with-colons --list-keys " + fingerprint).out;
    EXPECT_TRUE(std::regex_search(listing, std::regex("(^|\n)pub:r:"))) << listing;
}

TEST(GnuPGInteropTests, SqReadsBridgeEdits) {
    PeerFolder peer;
    const json generated = {{"privateKey", agedKey(3600, 365 * 24 * 3600)}};
    auto edit = [](const json& from, const std::string& operation, json fields) {
        fields["operation"] = operation;
        fields["signerKey"] = from.at("privateKey");
        const auto changed = call(fields);
        EXPECT_EQ(errorOf(changed), "") << operation;
        return changed;
    };
    const auto added = edit(generated, "addUserID", {{"name", "Ada L"}, {"email", "ada@work.example"}});
    const auto rotated = edit(added, "rotateSubkey", {{"subkeyKind", "encryption"}});
    const auto extended = edit(rotated, "extendExpiration", {{"lifetimeSeconds", 2 * 365 * 24 * 3600}});
    peer.write("edited.asc", unb64(extended.at("publicKey")));

    const auto inspected = peer.run("sq inspect edited.asc");
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    const auto& text = inspected.out;
    EXPECT_NE(text.find("UserID: Ada <ada@example.org>"), std::string::npos) << text;
    EXPECT_NE(text.find("UserID: Ada L <ada@work.example>"), std::string::npos) << text;
    EXPECT_EQ(countOf(text, "Subkey: "), 2) << text;
    EXPECT_NE(text.find("Public-key algo: RSA"), std::string::npos) << text;
    EXPECT_NE(text.find("Public-key size: 3072 bits"), std::string::npos) << text;
    EXPECT_NE(text.find("Revoked"), std::string::npos) << text;
    EXPECT_NE(text.find("(creation time + P730D)"), std::string::npos) << text;

    // The bridge inspects what sq generates as well.
    ASSERT_EQ(peer.run("sq key generate --userid '<sq@example.org>' --export sq.pgp").status, 0);
    const auto sqKey = inspect(peer.read("sq.pgp"));
    ASSERT_EQ(errorOf(sqKey), "");
    EXPECT_EQ(sqKey.at("key").at("userIDs"), json({"<sq@example.org>"}));
    EXPECT_TRUE(sqKey.at("key").at("canSign"));
    EXPECT_EQ(errorOf(validate(peer.read("sq.pgp"), "")), "");
}

// Another key's public key appended to a gpg certificate as a subkey, with no
// binding: it is not the certificate's key, for inspection or verification.
TEST(GnuPGInteropTests, AnUnboundSubkeyGraftedOntoAGpgCertificateIsNotItsKey) {
    PeerFolder peer;
    const auto fingerprint = gpgKey(peer, "Gia <gia@example.org>", "");
    openpgp::Key grafted = openpgp::parseKey(openpgp::view(peer.gpg("--export " + fingerprint).out));
    const auto other = generate("Mallory", "mallory@example.org");
    ASSERT_EQ(errorOf(other), "");
    openpgp::Subkey stranger;
    stranger.key = openpgp::parseKey(openpgp::view(unb64(other.at("publicKey")))).primary;
    stranger.key.isSubkey = true;
    grafted.subkeys.push_back(stranger);
    const std::string graftedKey = grafted.armored(false);

    const auto inspected = inspect(graftedKey);
    ASSERT_EQ(errorOf(inspected), "");
    const auto identifiers = inspected.at("key").at("keyIdentifiers");
    EXPECT_EQ(identifiers.size(), 4u) << identifiers;
    EXPECT_EQ(std::count(identifiers.begin(), identifiers.end(), other.at("key").at("fingerprint")), 0);
    EXPECT_EQ(identifiers[2], gpgFingerprints(peer, fingerprint).at(1));

    const auto signature = call({{"operation", "sign"}, {"data", b64("data")}, {"signatureKind", "detached"},
                                 {"signerKey", other.at("privateKey")}});
    ASSERT_EQ(errorOf(signature), "");
    const auto verified = call({{"operation", "verify"}, {"data", b64("data")}, {"signatureKind", "detached"},
                                {"signature", signature.at("data")}, {"keys", {b64(graftedKey)}}});
    ASSERT_EQ(errorOf(verified), "");
    EXPECT_EQ(verified.at("signatureState"), "invalid");
    EXPECT_EQ(verified.at("signerKeyID"), other.at("key").at("fingerprint"));
    // gpg agrees: the grafted certificate does not vouch for the signature.
    peer.write("grafted.asc", graftedKey);
    peer.write("data", "data");
    peer.write("data.sig", unb64(signature.at("data")));
    ASSERT_EQ(peer.gpg("--import grafted.asc").status, 0);
    EXPECT_NE(peer.gpg("--verify data.sig data").status, 0);
}
