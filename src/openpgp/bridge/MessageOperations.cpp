#include "openpgp/Armor.h"
#include "openpgp/Error.h"
#include "openpgp/Message.h"
#include "openpgp/bridge/BoundedDecoding.h"
#include "openpgp/bridge/BridgeError.h"
#include "openpgp/bridge/BridgeOperations.h"
#include "openpgp/bridge/KeyHandling.h"
#include "openpgp/bridge/MessageSupport.h"
#include "openpgp/bridge/WireBase64.h"

namespace openpgp::bridge {

namespace {

constexpr std::size_t payloadLimit = DecodingLimits::payload;
constexpr std::size_t messageLimit = DecodingLimits::message;

// Armored output is a third larger than the binary form; a message that
// could not be read back is refused rather than handed out.
template <typename Output> Output readable(Output output, const char* what) {
    if (output.size() > messageLimit) {
        wipe(output.data(), output.size());
        throw BridgeError(std::string(what) + " exceeds the size limit");
    }
    return output;
}

enum class SignatureKind { detached, inline_, cleartext };

SignatureKind signatureKind(const std::string& kind) {
    if (kind == "detached") return SignatureKind::detached;
    if (kind == "inline") return SignatureKind::inline_;
    if (kind == "cleartext") return SignatureKind::cleartext;
    throw BridgeError("Unsupported signature kind " + quoted(kind));
}

WipedString base64Of(ByteView bytes) {
    WipedString text(base64Length(bytes.size()), '\0');
    writeBase64(bytes, text.data());
    return text;
}

// The armored text is wiped once it is encoded, as it holds the message.
WipedString armoredBase64(std::string_view type, ByteView bytes, bool checksum, const char* what) {
    WipedString text = readable(WipedString(armor(type, bytes, {}, checksum)), what);
    return base64Of(view(text));
}

constexpr const char* encryptedOutput = "Encrypted OpenPGP message";
constexpr const char* signedOutput = "Signed OpenPGP message";

// The decoded bytes are all that is needed of a base64 field; its text goes
// at once, so a large request is not held twice while it is worked on.
SecureBuffer takeBounded(WireText& field, std::size_t limit, std::string_view label) {
    SecureBuffer bytes = decodeBounded(field, limit, label);
    field.release();
    return bytes;
}

ReadOptions readOptions(const std::vector<Key>* decryption, const std::vector<Key>* verification) {
    ReadOptions options;
    options.decryptionKeys = decryption;
    options.verificationKeys = verification;
    options.now = currentTime();
    options.decompressionLimit = defaultDecompressionLimit;
    return options;
}

} // namespace

Response encryptOperation(Request request) {
    SecureBuffer plaintext = takeBounded(request.data, payloadLimit, "plaintext");
    const std::vector<Key> recipients = publicKeyRing(request.keys);
    const std::uint32_t now = currentTime();

    Key signer;
    SecretsGuard guard(signer);
    if (!request.signerKey.empty()) signer = unlockedPrivateKey(request.signerKey, request.signerPassphrase);

    EncryptionOptions options;
    try {
        for (const auto& recipient : recipients) {
            const KeyPacket* key = encryptionKeyOf(recipient, now);
            if (key == nullptr) {
                throw Error(ErrorCode::invalidArgument,
                            "The key " + recipient.primary.fingerprintHex() + " cannot encrypt");
            }
            options.recipients.push_back(key);
        }
        if (!request.signerKey.empty()) {
            const KeyPacket* key = signingKeyOf(signer, now);
            if (key == nullptr || !key->secretAvailable()) {
                throw Error(ErrorCode::missingSecret, "The signing key has no usable signing secret");
            }
            options.signing = SigningOptions{key, request.textMode, now, HashAlgorithm::sha256};
        }
    } catch (const Error& error) {
        failWrapping("Unable to prepare encryption", error);
    }

    Bytes encrypted;
    try {
        encrypted = readable(encryptMessage(plaintext, options), encryptedOutput);
        plaintext = SecureBuffer();
    } catch (const Error& error) {
        failWrapping("OpenPGP encryption failed", error);
    }
    Response response;
    if (request.armor) {
        try {
            response.data = armoredBase64(armorMessage, encrypted, true, encryptedOutput);
        } catch (const Error& error) {
            failWrapping("Unable to encode encrypted message", error);
        }
    } else {
        response.binaryData = SecureBuffer(std::move(encrypted));
    }
    return response;
}

Response decryptOperation(Request request) {
    SecureBuffer message = takeBounded(request.data, messageLimit, "encrypted message");
    DecryptionKeys ring = decryptionKeys(request.privateKeys, request.passphrases);
    SecretsGuard guard;
    for (auto& key : ring.keys)
        guard.watch(key);
    std::vector<Key> verification;
    if (!request.keys.empty()) verification = publicKeyRing(request.keys);

    MessageContent content;
    try {
        dearmorIfArmored(message);
        content = readMessage(message, readOptions(&ring.keys, &verification));
    } catch (const Error& error) {
        // A key left out because it did not unlock may be the one the
        // message is for; its failure says more than "no key".
        if (error.code() == ErrorCode::missingSecret && ring.unlockFailure) throw BridgeError(*ring.unlockFailure);
        failWrapping("OpenPGP decryption failed", error);
    }
    if (content.data.size() > payloadLimit) throw BridgeError("Decrypted OpenPGP payload exceeds the size limit");
    if (!content.signatures.empty() && content.signatures.back().signature.type == SignatureType::text) {
        crlfToLf(content.data);
    }
    Response response;
    setSignatureFields(response, content.signatures);
    response.binaryData = std::move(content.data);
    return response;
}

Response signOperation(Request request) {
    const SecureBuffer data = takeBounded(request.data, payloadLimit, "signed data");
    if (request.signerKey.empty()) throw BridgeError("Missing private key");
    Key signer = unlockedPrivateKey(request.signerKey, request.signerPassphrase);
    SecretsGuard guard(signer);
    const SignatureKind kind = signatureKind(request.signatureKind);

    SigningOptions options;
    try {
        options.now = currentTime();
        options.signer = signingKeyOf(signer, options.now);
        if (options.signer == nullptr || !options.signer->secretAvailable()) {
            throw Error(ErrorCode::missingSecret, "The key has no usable signing secret");
        }
        options.text = request.textMode;
    } catch (const Error& error) {
        failWrapping("Unable to prepare signing", error);
    }

    Response response;
    try {
        const bool checksum = options.signer->version != 6;
        if (kind == SignatureKind::cleartext) {
            WipedString text = readable(WipedString(signCleartext(data, options)), signedOutput);
            response.binaryData = SecureBuffer(view(text));
        } else {
            Bytes signedBytes = kind == SignatureKind::detached ? signDetached(data, options)
                                                                : readable(signInline(data, options), signedOutput);
            if (request.armor) {
                response.data = armoredBase64(kind == SignatureKind::detached ? armorSignature : armorMessage,
                                              signedBytes, checksum, signedOutput);
                wipe(signedBytes);
            } else {
                response.binaryData = SecureBuffer(std::move(signedBytes));
            }
        }
    } catch (const Error& error) {
        failWrapping("OpenPGP signing failed", error);
    }
    return response;
}

Response verifyOperation(Request request) {
    SecureBuffer data = takeBounded(request.data, messageLimit, "signed data");
    const std::vector<Key> keys = publicKeyRing(request.keys);
    const SignatureKind kind = signatureKind(request.signatureKind);
    SecureBuffer signature;
    if (kind == SignatureKind::detached) signature = takeBounded(request.signature, maximumSignatureBytes, "signature");

    Response response;
    try {
        const std::uint32_t now = currentTime();
        switch (kind) {
        case SignatureKind::detached:
            dearmorIfArmored(signature);
            setSignatureFields(response, verifyDetached(data, signature, keys, request.textMode, now));
            break;
        case SignatureKind::inline_: {
            dearmorIfArmored(data);
            MessageContent content = readMessage(data, readOptions(nullptr, &keys));
            if (request.textMode) crlfToLf(content.data);
            setSignatureFields(response, content.signatures);
            response.binaryData = std::move(content.data);
            break;
        }
        case SignatureKind::cleartext: {
            CleartextMessage message = parseCleartext(data);
            setSignatureFields(response, verifyCleartext(message, keys, now));
            response.binaryData = std::move(message.text);
            break;
        }
        }
    } catch (const Error& error) {
        failWrapping("OpenPGP verification failed", error);
    }
    return response;
}

} // namespace openpgp::bridge
