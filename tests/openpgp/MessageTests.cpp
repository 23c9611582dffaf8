// The message layer: what the RFC 9580 samples hold, round trips over every
// key kind the library encrypts and signs with, and the damaged or hostile
// inputs that must fail without handing back any content.

#include "TestSupport.h"

#include "openpgp/Armor.h"
#include "openpgp/Error.h"
#include "openpgp/KeyGeneration.h"
#include "openpgp/Message.h"
#include "openpgp/Packet.h"
#include "openpgp/SignatureCrypto.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <ctime>
#include <map>

using namespace openpgp;
using namespace openpgp::test;

namespace {

std::string textOf(const SecureBuffer& buffer) { return {buffer.data(), buffer.data() + buffer.size()}; }

SecureBuffer binaryOf(std::string_view armored) { return dearmor(view(armored)).data; }

Key sampleSecretKey() { return parseKey(view(fixture("v6-secret-key.asc"))); }
std::vector<Key> sampleCertificate() { return {parseKey(view(fixture("v6-certificate.asc")))}; }

// One generated key per kind, made once: RSA generation is slow.
const Key& keyOf(const std::string& kind) {
    static std::map<std::string, Key> keys;
    auto found = keys.find(kind);
    if (found != keys.end()) return found->second;
    KeyGenerationOptions options;
    options.userId = "Test <test@example.org>";
    options.config.time = now() - 60;
    if (kind == "rsa") {
        options.rsaBits = 2048;
    } else if (kind == "p256") {
        options.primaryType = KeyType::ecdsaP256;
        options.subkeyType = KeyType::ecdhP256;
    } else if (kind == "cv25519") {
        options.primaryType = KeyType::eddsaLegacy;
        options.subkeyType = KeyType::ecdhCurve25519Legacy;
    } else if (kind == "v6-25519") {
        options.version = 6;
        options.primaryType = KeyType::ed25519;
        options.subkeyType = KeyType::x25519;
        options.config.preferences = Preferences::rfc9580();
    } else {
        options.version = 6;
        options.primaryType = KeyType::ed448;
        options.subkeyType = KeyType::x448;
        options.config.preferences = Preferences::rfc9580();
    }
    return keys.emplace(kind, generateKey(options)).first->second;
}

MessageContent read(Bytes message, const std::vector<Key>* decryption, const std::vector<Key>* verification,
                    std::size_t decompressionLimit = defaultDecompressionLimit) {
    SecureBuffer buffer(message);
    ReadOptions options;
    options.decryptionKeys = decryption;
    options.verificationKeys = verification;
    options.now = now();
    options.decompressionLimit = decompressionLimit;
    return readMessage(buffer, options);
}

// A compressed data packet around `inner` (whole packets).
Bytes compressedPacket(ByteView inner, CompressionAlgorithm algorithm = CompressionAlgorithm::zlib) {
    Bytes body(inner.size() + inner.size() / 100 + 1024);
    body[0] = static_cast<std::uint8_t>(algorithm);
    if (algorithm == CompressionAlgorithm::bzip2) {
        auto size = static_cast<unsigned>(body.size() - 1);
        EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(body.data() + 1), &size,
                                           reinterpret_cast<char*>(const_cast<std::uint8_t*>(inner.data())),
                                           static_cast<unsigned>(inner.size()), 9, 0, 0),
                  BZ_OK);
        body.resize(size + 1);
    } else {
        uLongf size = body.size() - 1;
        EXPECT_EQ(compress(body.data() + 1, &size, inner.data(), static_cast<uLong>(inner.size())), Z_OK);
        body.resize(size + 1);
    }
    Bytes packet;
    writePacket(packet, PacketTag::compressedData, body);
    return packet;
}

// A binary literal data packet of `size` zeros.
Bytes literalPacket(std::size_t size) {
    Bytes literal{'b', 0, 0, 0, 0, 0};
    literal.resize(literal.size() + size);
    Bytes packet;
    writePacket(packet, PacketTag::literalData, literal);
    return packet;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes encryptTo(const Key& recipient, ByteView plaintext, const Key* signer = nullptr, bool text = false) {
    EncryptionOptions options;
    options.recipients = {encryptionKeyOf(recipient, now())};
    if (signer) options.signing = SigningOptions{signingKeyOf(*signer, now()), text, now(), HashAlgorithm::sha256};
    return encryptMessage(plaintext, options);
}

void expectFailure(const std::function<void()>& action, ErrorCode code) {
    try {
        action();
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), code) << error.what();
    }
}

} // namespace

TEST(MessageSamples, DecryptsTheAeadOcbMessage) {
    const std::vector<Key> keys{sampleSecretKey()};
    SecureBuffer message = binaryOf(fixture("v6-x25519-aead-ocb-message.asc"));
    const auto content = read(Bytes(message.data(), message.data() + message.size()), &keys, nullptr);
    EXPECT_EQ(textOf(content.data), "Hello, world!");
    EXPECT_TRUE(content.wasEncrypted);
    EXPECT_TRUE(content.signatures.empty());
}

TEST(MessageSamples, VerifiesTheCleartextAndInlineSignatures) {
    const auto certificate = sampleCertificate();
    const auto cleartext = parseCleartext(view(fixture("v6-cleartext-signed.asc")));
    EXPECT_EQ(textOf(cleartext.text),
              "What we need from the grocery store:\n\n- tofu\n- vegetables\n- noodles\n");
    const auto checks = verifyCleartext(cleartext, certificate, now());
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].verified);

    SecureBuffer inlineMessage = binaryOf(fixture("v6-inline-signed.asc"));
    const auto content = read(Bytes(inlineMessage.data(), inlineMessage.data() + inlineMessage.size()), nullptr,
                              &certificate);
    EXPECT_EQ(textOf(content.data), textOf(cleartext.text));
    ASSERT_EQ(content.signatures.size(), 1u);
    EXPECT_TRUE(content.signatures[0].verified);
}

TEST(MessageSamples, AWrongAeadTagOrTruncationYieldsNoPlaintext) {
    const std::vector<Key> keys{sampleSecretKey()};
    SecureBuffer message = binaryOf(fixture("v6-x25519-aead-ocb-message.asc"));
    Bytes original(message.data(), message.data() + message.size());
    Bytes wrongTag = original;
    wrongTag.back() ^= 0x01;
    expectFailure([&] { read(wrongTag, &keys, nullptr); }, ErrorCode::badChecksum);
    Bytes wrongChunk = original;
    wrongChunk[wrongChunk.size() - 20] ^= 0x80;
    expectFailure([&] { read(wrongChunk, &keys, nullptr); }, ErrorCode::badChecksum);
    Bytes truncated(original.begin(), original.end() - 5);
    EXPECT_THROW(read(truncated, &keys, nullptr), Error);
}

TEST(MessageRoundTrip, EveryKeyKindEncryptsSignsAndVerifies) {
    const std::string plaintext = "Grüße\r\nline two  \nend";
    for (const char* kind : {"rsa", "p256", "cv25519", "v6-25519", "v6-448"}) {
        SCOPED_TRACE(kind);
        const Key& key = keyOf(kind);
        const std::vector<Key> secret{key};
        const std::vector<Key> public_{key.publicPart()};
        for (bool text : {false, true}) {
            const auto content = read(encryptTo(key, view(plaintext), &key, text), &secret, &public_);
            EXPECT_EQ(textOf(content.data), plaintext);
            ASSERT_EQ(content.signatures.size(), 1u);
            EXPECT_TRUE(content.signatures[0].verified);
            EXPECT_EQ(content.signatures[0].signature.type, text ? SignatureType::text : SignatureType::binary);
        }
        SigningOptions signing{signingKeyOf(key, now()), false, now(), HashAlgorithm::sha256};
        const auto inlineContent = read(signInline(view(plaintext), signing), nullptr, &public_);
        EXPECT_TRUE(inlineContent.signatures.at(0).verified);
        const auto detached = verifyDetached(view(plaintext), signDetached(view(plaintext), signing), public_, false, now());
        EXPECT_TRUE(detached.at(0).verified);
        const std::string cleartext = signCleartext(view(plaintext), signing);
        EXPECT_TRUE(verifyCleartext(parseCleartext(view(cleartext)), public_, now()).at(0).verified);
    }
}

TEST(MessageText, TextSignaturesIgnoreLineEndingsAndCleartextIgnoresTrailingBlanks) {
    const Key& key = keyOf("cv25519");
    const std::vector<Key> keys{key.publicPart()};
    SigningOptions signing{signingKeyOf(key, now()), true, now(), HashAlgorithm::sha256};
    const Bytes signature = signDetached(view("a\nb\n"), signing);
    EXPECT_TRUE(verifyDetached(view("a\r\nb\r\n"), signature, keys, false, now()).at(0).verified);
    EXPECT_FALSE(verifyDetached(view("a\nb \n"), signature, keys, false, now()).at(0).verified);

    // A binary signature over CR LF text verifies LF text only when the
    // caller asks for canonical text.
    signing.text = false;
    const Bytes binary = signDetached(view("a\r\nb"), signing);
    EXPECT_FALSE(verifyDetached(view("a\nb"), binary, keys, false, now()).at(0).verified);
    EXPECT_TRUE(verifyDetached(view("a\nb"), binary, keys, true, now()).at(0).verified);

    const std::string message = "-dash\nFrom here\ntrailing \t\n\n";
    const std::string signedText = signCleartext(view(message), signing);
    EXPECT_NE(signedText.find("\n- -dash\n"), std::string::npos);
    auto parsed = parseCleartext(view(signedText));
    EXPECT_EQ(textOf(parsed.text), message);
    EXPECT_TRUE(verifyCleartext(parsed, keys, now()).at(0).verified);
    // Trailing blanks changed and CR LF line ends keep the signature; a
    // changed word does not.
    std::string edited = signedText;
    edited.replace(edited.find("trailing \t"), 10, "trailing");
    EXPECT_TRUE(verifyCleartext(parseCleartext(view(edited)), keys, now()).at(0).verified);
    edited.replace(edited.find("From here"), 9, "From there");
    EXPECT_FALSE(verifyCleartext(parseCleartext(view(edited)), keys, now()).at(0).verified);
}

TEST(MessageIntegrity, TamperedOrUnprotectedCiphertextYieldsNothing) {
    const Key& key = keyOf("cv25519");
    const std::vector<Key> keys{key};
    const Bytes message = encryptTo(key, view(std::string(5000, 'x')));
    // The last packet is the encrypted data; flip a byte in its middle and
    // one in its MDC.
    for (std::size_t back : {std::size_t{2500}, std::size_t{3}}) {
        Bytes tampered = message;
        tampered[tampered.size() - back] ^= 0x01;
        expectFailure([&] { read(tampered, &keys, nullptr); }, ErrorCode::badChecksum);
    }
    // The same ciphertext relabelled as the old unprotected packet kind.
    auto packets = parsePackets(message);
    Bytes stripped;
    writePacket(stripped, packets[0].tag, packets[0].body);
    writePacket(stripped, PacketTag::symmetricallyEncryptedData, ByteView(packets[1].body).subspan(1));
    expectFailure([&] { read(stripped, &keys, nullptr); }, ErrorCode::badChecksum);
    Bytes truncated(message.begin(), message.end() - 100);
    EXPECT_THROW(read(truncated, &keys, nullptr), Error);
    // A key that is not a recipient opens nothing.
    const std::vector<Key> other{keyOf("p256")};
    expectFailure([&] { read(message, &other, nullptr); }, ErrorCode::missingSecret);
}

TEST(MessageIntegrity, DecompressionStopsAtItsLimit) {
    const std::vector<Key> none;
    for (auto algorithm : {CompressionAlgorithm::zlib, CompressionAlgorithm::bzip2}) {
        SCOPED_TRACE(static_cast<int>(algorithm));
        const Bytes small = compressedPacket(literalPacket(1000), algorithm);
        EXPECT_EQ(read(small, nullptr, &none, 1006 + 10).data.size(), 1000u);
        expectFailure([&] { read(small, nullptr, &none, 1000); }, ErrorCode::limitExceeded);
        // Cut short inside the stream.
        Bytes cut(small.begin() + 2, small.end() - 8);
        Bytes truncated;
        writePacket(truncated, PacketTag::compressedData, cut);
        EXPECT_THROW(read(truncated, nullptr, &none), Error);
    }
    // A bomb: 65 MiB of zeros in well under one.
    const Bytes bomb = compressedPacket(literalPacket(65u << 20));
    EXPECT_LT(bomb.size(), 1u << 20);
    expectFailure([&] { read(bomb, nullptr, &none); }, ErrorCode::limitExceeded);
}

TEST(MessageIntegrity, OneDecompressionBudgetCoversAllCompressedPackets) {
    const std::vector<Key> none;
    Bytes padding;
    writePacket(padding, PacketTag::padding, Bytes(600));
    const Bytes literal = literalPacket(600);
    const Bytes paddingOnly = compressedPacket(padding);
    const Bytes literalOnly = compressedPacket(literal);
    struct Case {
        const char* name;
        Bytes message;
        std::size_t inflated; // all the compressed packets' content together
    } cases[] = {
        {"one packet", literalOnly, literal.size()},
        {"packets side by side", joined({paddingOnly, paddingOnly, literalOnly}), 2 * padding.size() + literal.size()},
        {"a packet inside a packet", compressedPacket(joined({padding, literalOnly})),
         padding.size() + literalOnly.size() + literal.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.message, nullptr, &none, c.inflated).data.size(), 600u);
        expectFailure([&] { read(c.message, nullptr, &none, c.inflated - 1); }, ErrorCode::limitExceeded);
    }
}

TEST(MessageSignatures, UnknownSignerIsReportedUnverifiedWithItsIssuer) {
    const Key& signer = keyOf("cv25519");
    const std::vector<Key> others{keyOf("p256").publicPart()};
    SigningOptions signing{signingKeyOf(signer, now()), false, now(), HashAlgorithm::sha256};
    const auto content = read(signInline(view("hello"), signing), nullptr, &others);
    ASSERT_EQ(content.signatures.size(), 1u);
    EXPECT_FALSE(content.signatures[0].verified);
    EXPECT_EQ(content.signatures[0].signer, nullptr);
    EXPECT_EQ(content.signatures[0].signature.issuerKeyId(), signingKeyOf(signer, now())->keyId());
}

TEST(MessageSignatures, Ed448SignsWithSha512AndRefusesShorterHashes) {
    const Key& key = keyOf("v6-448");
    const KeyPacket* signer = signingKeyOf(key, now());
    const std::vector<Key> keys{key.publicPart()};
    const Bytes made = signDetached(view("data"), SigningOptions{signer, false, now(), HashAlgorithm::sha256});
    const auto checks = verifyDetached(view("data"), made, keys, false, now());
    EXPECT_EQ(checks.at(0).signature.hashAlgorithm, HashAlgorithm::sha512);
    EXPECT_TRUE(checks.at(0).verified);

    Signature weak;
    weak.hashAlgorithm = HashAlgorithm::sha256;
    prepareSignature(weak, *signer, now());
    SignatureHasher hasher(weak);
    hasher.update(view("data"));
    signHashed(weak, *signer, hasher);
    Bytes packet;
    writePacket(packet, PacketTag::signature, weak.serialize());
    EXPECT_FALSE(verifyDetached(view("data"), packet, keys, false, now()).at(0).verified);
}
