// The bridge's "encrypt", "decrypt", "sign" and "verify" through the C
// interface: what each answers, the signature fields, and every failure the
// operations name.

#include "BridgeTestSupport.h"

#include "openpgp/Message.h"
#include "openpgp/Packet.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace openpgp::bridge::testing;
using nlohmann::json;

namespace {

struct Identity {
    std::string privateKey;
    std::string publicKey;
    std::string fingerprint;
};

Identity identity(const std::string& email, const std::string& passphrase = "") {
    const auto made = generate("Test", email, 0, passphrase);
    EXPECT_EQ(errorOf(made), "");
    return {made.at("privateKey"), made.at("publicKey"), made.at("key").at("fingerprint")};
}

const Identity& alice() {
    static const Identity key = identity("alice@example.org");
    return key;
}
const Identity& bob() {
    static const Identity key = identity("bob@example.org");
    return key;
}
const Identity& carol() {
    static const Identity key = identity("carol@example.org", "carol's secret");
    return key;
}

json encrypt(const std::string& plaintext, json fields = json::object()) {
    fields["operation"] = "encrypt";
    fields["data"] = b64(plaintext);
    if (!fields.contains("keys")) fields["keys"] = {bob().publicKey};
    return call(fields);
}

json decrypt(const json& encrypted, json fields = json::object()) {
    fields["operation"] = "decrypt";
    fields["data"] = encrypted.at("data");
    if (!fields.contains("privateKeys")) fields["privateKeys"] = {bob().privateKey};
    return call(fields);
}

json sign(const std::string& data, const std::string& kind, json fields = json::object()) {
    fields["operation"] = "sign";
    fields["data"] = b64(data);
    fields["signatureKind"] = kind;
    if (!fields.contains("signerKey")) fields["signerKey"] = alice().privateKey;
    return call(fields);
}

json verify(const std::string& data, const std::string& kind, json fields = json::object()) {
    fields["operation"] = "verify";
    fields["data"] = b64(data);
    fields["signatureKind"] = kind;
    if (!fields.contains("keys")) fields["keys"] = {alice().publicKey};
    return call(fields);
}

void expectValidFrom(const json& response, const Identity& signer) {
    EXPECT_EQ(errorOf(response), "");
    EXPECT_EQ(response.value("signatureState", ""), "valid");
    EXPECT_TRUE(response.value("wasSigned", false));
    EXPECT_TRUE(response.value("signatureValid", false));
    EXPECT_EQ(response.value("signerKeyID", ""), signer.fingerprint);
    EXPECT_NEAR(response.value("signatureDate", 0LL), static_cast<long long>(std::time(nullptr)), 120);
}

} // namespace

TEST(BridgeEncryptDecrypt, BinaryAndArmoredOutputRoundTrip) {
    const auto binary = encrypt("plain bytes\0\1", {{"armor", false}});
    ASSERT_EQ(errorOf(binary), "");
    EXPECT_NE(unb64(binary.at("data"))[0] & 0x80, 0);
    const auto armored = encrypt("plain bytes", {{"armor", true}});
    const std::string text = unb64(armored.at("data"));
    EXPECT_TRUE(startsWith(text, "-----BEGIN PGP MESSAGE-----\n\n")) << text;
    EXPECT_NE(text.find("\n=", text.size() - 40), std::string::npos) << "checksum line";
    for (const auto& encrypted : {binary, armored}) {
        const auto decrypted = decrypt(encrypted);
        ASSERT_EQ(errorOf(decrypted), "");
        EXPECT_TRUE(startsWith(unb64(decrypted.at("data")), "plain bytes"));
        EXPECT_EQ(decrypted.at("signatureState"), "notSigned");
        EXPECT_FALSE(decrypted.contains("wasSigned"));
    }
    // textMode without a signer changes nothing about the message.
    const auto textOnly = decrypt(encrypt("a\r\nb", {{"textMode", true}}));
    EXPECT_EQ(unb64(textOnly.at("data")), "a\r\nb");
    EXPECT_EQ(textOnly.at("signatureState"), "notSigned");
}

TEST(BridgeEncryptDecrypt, APayloadOfTheFullLimitReadsBack) {
    const std::string plaintext(64u << 20, 'p');
    const auto encrypted = encrypt(plaintext, {{"signerKey", alice().privateKey}});
    ASSERT_EQ(errorOf(encrypted), "");
    const auto decrypted = decrypt(encrypted, {{"keys", {alice().publicKey}}});
    ASSERT_EQ(errorOf(decrypted), "");
    EXPECT_EQ(decrypted.at("data").get<std::string>().size(), b64(plaintext).size());
    EXPECT_EQ(decrypted.value("signatureState", ""), "valid");
    const auto signedInline = sign(plaintext, "inline");
    ASSERT_EQ(errorOf(signedInline), "");
    const auto verified = call({{"operation", "verify"}, {"data", signedInline.at("data")}, {"signatureKind", "inline"},
                                {"keys", {alice().publicKey}}});
    EXPECT_EQ(verified.value("signatureState", ""), "valid");
    // Armor adds a third, more than a request can carry back: refused when
    // written rather than handed out unreadable.
    EXPECT_EQ(errorOf(encrypt(plaintext, {{"armor", true}})), "Encrypted OpenPGP message exceeds the size limit");
    EXPECT_EQ(errorOf(sign(plaintext, "inline", {{"armor", true}})), "Signed OpenPGP message exceeds the size limit");
    // Dash-escaping doubles a text of dash lines.
    std::string dashes(64u << 20, '-');
    for (std::size_t at = 1; at < dashes.size(); at += 2) dashes[at] = '\n';
    EXPECT_EQ(errorOf(sign(dashes, "cleartext")), "Signed OpenPGP message exceeds the size limit");
}

TEST(BridgeEncryptDecrypt, SignatureFieldsFollowTheVerificationKeys) {
    const auto encrypted = encrypt("signed inside", {{"signerKey", alice().privateKey}});
    expectValidFrom(decrypt(encrypted, {{"keys", {alice().publicKey, bob().publicKey}}}), alice());
    for (const json& keys : {json::array(), json::array({bob().publicKey})}) {
        json fields = json::object();
        if (!keys.empty()) fields["keys"] = keys;
        const auto unknown = decrypt(encrypted, fields);
        ASSERT_EQ(errorOf(unknown), "");
        EXPECT_EQ(unb64(unknown.at("data")), "signed inside");
        EXPECT_TRUE(unknown.value("wasSigned", false));
        EXPECT_FALSE(unknown.contains("signatureValid"));
        EXPECT_EQ(unknown.value("signatureState", ""), "invalid");
        EXPECT_EQ(unknown.value("signerKeyID", ""), alice().fingerprint);
    }
    // A text signature turns the content's CR LF into LF on the way out.
    const auto text = encrypt("one\r\ntwo\r\n", {{"signerKey", alice().privateKey}, {"textMode", true}});
    const auto decrypted = decrypt(text, {{"keys", {alice().publicKey}}});
    expectValidFrom(decrypted, alice());
    EXPECT_EQ(unb64(decrypted.at("data")), "one\ntwo\n");
}

TEST(BridgeEncryptDecrypt, KeysThatDoNotUnlockAreSkippedUntilNoneOpens) {
    const auto toCarol = encrypt("for carol", {{"keys", {carol().publicKey}}});
    const auto wrong = b64("not it");
    // Wrong and missing passphrase alone fail before any decryption.
    EXPECT_EQ(errorOf(decrypt(toCarol, {{"privateKeys", {carol().privateKey}}, {"passphrases", {wrong}}})),
              "Unable to unlock the private OpenPGP key");
    EXPECT_EQ(errorOf(decrypt(toCarol, {{"privateKeys", {carol().privateKey}}})),
              "The private OpenPGP key requires a passphrase");
    // A batch goes on past the key that does not unlock...
    const auto toBob = encrypt("for bob");
    const auto opened = decrypt(toBob, {{"privateKeys", {carol().privateKey, bob().privateKey}},
                                        {"passphrases", {wrong, b64("unused")}}});
    ASSERT_EQ(errorOf(opened), "");
    EXPECT_EQ(unb64(opened.at("data")), "for bob");
    // ...and reports it only when no other key opens the message.
    EXPECT_EQ(errorOf(decrypt(toCarol, {{"privateKeys", {carol().privateKey, bob().privateKey}},
                                        {"passphrases", {wrong, b64("unused")}}})),
              "Unable to unlock the private OpenPGP key");
    EXPECT_EQ(unb64(decrypt(toCarol, {{"privateKeys", {carol().privateKey}}, {"passphrases", {b64("carol's secret")}}})
                        .at("data")),
              "for carol");
    EXPECT_TRUE(startsWith(errorOf(decrypt(toCarol, {{"privateKeys", {alice().privateKey}}})),
                           "OpenPGP decryption failed: "));
}

TEST(BridgeEncryptDecrypt, DamagedMessagesFailWithoutData) {
    std::string message = unb64(encrypt(std::string(3000, 'q')).at("data"));
    message[message.size() - 1500] ^= 0x10;
    const auto tampered = decrypt(json{{"data", b64(message)}});
    EXPECT_EQ(errorOf(tampered), "OpenPGP decryption failed: The encrypted message has been modified or damaged");
    EXPECT_FALSE(tampered.contains("data"));
    EXPECT_FALSE(tampered.contains("signatureState"));
    EXPECT_TRUE(startsWith(errorOf(decrypt(json{{"data", b64(message.substr(0, 200))}})), "OpenPGP decryption failed: "));
    EXPECT_EQ(errorOf(decrypt(json{{"data", ""}})), "Missing encrypted message");
    EXPECT_EQ(errorOf(encrypt("x", {{"keys", json::array()}})), "Invalid number of OpenPGP keys");
}

TEST(BridgeSignVerify, EveryKindRoundTrips) {
    const std::string data = "Dear Bob,\n-- \nAlice\n";
    const auto detached = sign(data, "detached", {{"armor", true}});
    ASSERT_EQ(errorOf(detached), "");
    EXPECT_TRUE(startsWith(unb64(detached.at("data")), "-----BEGIN PGP SIGNATURE-----"));
    const auto checked = verify(data, "detached", {{"signature", detached.at("data")}});
    expectValidFrom(checked, alice());
    EXPECT_FALSE(checked.contains("data"));
    const auto modified = verify(data + "!", "detached", {{"signature", detached.at("data")}});
    EXPECT_EQ(errorOf(modified), "");
    EXPECT_EQ(modified.value("signatureState", ""), "invalid");

    for (bool armor : {false, true}) {
        const auto signedMessage = sign(data, "inline", {{"armor", armor}});
        const std::string bytes = unb64(signedMessage.at("data"));
        EXPECT_EQ(startsWith(bytes, "-----BEGIN PGP MESSAGE-----"), armor);
        const auto read = verify(bytes, "inline");
        expectValidFrom(read, alice());
        EXPECT_EQ(unb64(read.at("data")), data);
    }
    // Cleartext ignores `armor` and always gives text.
    const std::string cleartext = unb64(sign(data, "cleartext", {{"armor", false}}).at("data"));
    EXPECT_TRUE(startsWith(cleartext, "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nDear Bob,\n- -- \nAlice\n\n"));
    const auto read = verify(cleartext, "cleartext");
    expectValidFrom(read, alice());
    EXPECT_EQ(unb64(read.at("data")), data);
    EXPECT_EQ(verify(cleartext, "cleartext", {{"keys", {bob().publicKey}}}).value("signatureState", ""), "invalid");
}

TEST(BridgeSignVerify, TextModeCanonicalisesLineEnds) {
    const auto detached = sign("x\ny\n", "detached", {{"textMode", true}});
    expectValidFrom(verify("x\r\ny\r\n", "detached", {{"signature", detached.at("data")}}), alice());
    const auto binary = sign("x\r\ny", "detached");
    EXPECT_EQ(verify("x\ny", "detached", {{"signature", binary.at("data")}}).value("signatureState", ""), "invalid");
    expectValidFrom(verify("x\ny", "detached", {{"signature", binary.at("data")}, {"textMode", true}}), alice());
    const auto inlineMessage = sign("x\r\ny", "inline");
    EXPECT_EQ(unb64(verify(unb64(inlineMessage.at("data")), "inline").at("data")), "x\r\ny");
    EXPECT_EQ(unb64(verify(unb64(inlineMessage.at("data")), "inline", {{"textMode", true}}).at("data")), "x\ny");
}

TEST(BridgeSignVerify, FailuresNameTheirCause) {
    struct Case {
        json response;
        std::string error;
    };
    const Case cases[] = {
        {sign("d", "Detached"), "Unsupported signature kind \"Detached\""},
        {sign("d", ""), "Unsupported signature kind \"\""},
        {verify("d", "Detached"), "Unsupported signature kind \"Detached\""},
        {sign("d", "detached", {{"signerKey", ""}}), "Missing private key"},
        // The key is checked before the kind.
        {sign("d", "bogus", {{"signerKey", carol().privateKey}}), "The private OpenPGP key requires a passphrase"},
        {verify("d", "detached"), "Missing signature"},
        {verify("d", "inline", {{"keys", json::array()}}), "Invalid number of OpenPGP keys"},
        {sign("", "inline"), "Missing signed data"},
    };
    for (const auto& [response, error] : cases) {
        EXPECT_EQ(errorOf(response), error);
        EXPECT_FALSE(response.contains("data"));
    }
    EXPECT_TRUE(startsWith(errorOf(verify("not a message", "inline")), "OpenPGP verification failed: "));
    EXPECT_TRUE(startsWith(errorOf(verify("no frame", "cleartext")), "OpenPGP verification failed: "));
}

TEST(BridgeSignVerify, ACompressionBombFailsVerification) {
    // An inline message whose compressed packet inflates past 64 MiB.
    const std::string zeros(65u << 20, '\0');
    openpgp::Bytes literal;
    literal.reserve(6 + zeros.size());
    literal.assign({'b', 0, 0, 0, 0, 0});
    literal.insert(literal.end(), zeros.begin(), zeros.end());
    openpgp::Bytes packet;
    openpgp::writePacket(packet, openpgp::PacketTag::literalData, literal);
    uLongf size = compressBound(static_cast<uLong>(packet.size()));
    openpgp::Bytes body(size + 1, 2);
    ASSERT_EQ(compress(body.data() + 1, &size, packet.data(), static_cast<uLong>(packet.size())), Z_OK);
    body.resize(size + 1);
    openpgp::Bytes message;
    openpgp::writePacket(message, openpgp::PacketTag::compressedData, body);
    const auto response = verify(std::string(message.begin(), message.end()), "inline");
    EXPECT_EQ(errorOf(response), "OpenPGP verification failed: Decompressed data exceeds the size limit");
}

TEST(BridgeSamples, RfcSampleMessagesThroughTheBridge) {
    auto fixture = [](const char* name) { return fileText(std::string(VAREK_SOURCE_DIR) + "/tests/openpgp/data/" + name); };
    const std::string secret = b64(fixture("v6-secret-key.asc"));
    const std::string certificate = b64(fixture("v6-certificate.asc"));
    const auto decrypted = call({{"operation", "decrypt"}, {"data", b64(fixture("v6-x25519-aead-ocb-message.asc"))},
                                 {"privateKeys", {secret}}});
    ASSERT_EQ(errorOf(decrypted), "");
    EXPECT_EQ(unb64(decrypted.at("data")), "Hello, world!");
    EXPECT_EQ(decrypted.at("signatureState"), "notSigned");
    for (const char* kind : {"inline", "cleartext"}) {
        const auto name = std::string("v6-") + (kind == std::string("inline") ? "inline" : "cleartext") + "-signed.asc";
        const auto verified = call({{"operation", "verify"}, {"data", b64(fixture(name.c_str()))},
                                    {"signatureKind", kind}, {"keys", {certificate}}});
        ASSERT_EQ(errorOf(verified), "") << kind;
        EXPECT_EQ(verified.value("signatureState", ""), "valid") << kind;
        EXPECT_EQ(verified.value("signerKeyID", ""), "CB186C4F0609A697E4D52DFA6C722B0C1F1E27C18A56708F6525EC27BAD9ACC9");
        EXPECT_EQ(verified.value("signatureDate", 0LL), 1670947683LL) << kind;
        EXPECT_TRUE(startsWith(unb64(verified.at("data")), "What we need from the grocery store:\n\n- tofu\n"));
    }
}
