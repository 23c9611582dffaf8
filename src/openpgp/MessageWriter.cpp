#include "openpgp/Message.h"

#include <openssl/evp.h>

#include <memory>

#include "openpgp/ByteReader.h"
#include "openpgp/Error.h"
#include "openpgp/Hash.h"
#include "openpgp/MessageHashing.h"
#include "openpgp/Packet.h"
#include "openpgp/SessionKey.h"
#include "openpgp/SignatureCrypto.h"

namespace openpgp {

namespace {

const KeyPacket* newest(const std::vector<const KeyPacket*>& keys) {
    const KeyPacket* best = nullptr;
    for (const auto* key : keys) {
        if (best == nullptr || key->created >= best->created) best = key;
    }
    return best;
}

Bytes onePassSignature(const Signature& signature, const KeyPacket& signer) {
    Bytes body{signature.version == 6 ? std::uint8_t{6} : std::uint8_t{3}, static_cast<std::uint8_t>(signature.type),
               static_cast<std::uint8_t>(signature.hashAlgorithm),
               static_cast<std::uint8_t>(signature.publicKeyAlgorithm)};
    if (signature.version == 6) {
        body.push_back(static_cast<std::uint8_t>(signature.salt.size()));
        body.insert(body.end(), signature.salt.begin(), signature.salt.end());
        Bytes print = signer.fingerprint();
        body.insert(body.end(), print.begin(), print.end());
    } else {
        Bytes id = signer.keyId();
        body.insert(body.end(), id.begin(), id.end());
    }
    // One signature, so it is the last one and not nested.
    body.push_back(1);
    return body;
}

// The literal data packet's header; the data follows it directly so the
// caller can append it without building the body first.
Bytes literalHeader(std::size_t dataSize, bool text, std::uint32_t now) {
    Bytes header{static_cast<std::uint8_t>(0xC0 | static_cast<std::uint8_t>(PacketTag::literalData))};
    writeLength(header, dataSize + 6);
    header.push_back(text ? 'u' : 'b');
    header.push_back(0); // no file name
    appendU32(header, now);
    return header;
}

template <typename Out> void appendBytes(Out& out, ByteView bytes) {
    if constexpr (std::is_same_v<Out, Bytes>) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    } else {
        out.append(bytes);
    }
}

// One-pass signature, literal data and signature, the shape of a signed
// message inside or outside encryption.
template <typename Out> void appendSignedMessage(Out& out, ByteView data, const SigningOptions& options) {
    Signature signature = makeDataSignature(data, options);
    Bytes packet;
    writePacket(packet, PacketTag::onePassSignature, onePassSignature(signature, *options.signer));
    appendBytes(out, packet);
    appendBytes(out, literalHeader(data.size(), options.text, options.now));
    appendBytes(out, data);
    packet.clear();
    writePacket(packet, PacketTag::signature, signature.serialize());
    appendBytes(out, packet);
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

const EVP_CIPHER* cfbFor(SymmetricAlgorithm cipher) {
    switch (cipher) {
    case SymmetricAlgorithm::aes128: return EVP_aes_128_cfb128();
    case SymmetricAlgorithm::aes192: return EVP_aes_192_cfb128();
    case SymmetricAlgorithm::aes256: return EVP_aes_256_cfb128();
    default: throw Error(ErrorCode::unsupported, "Unsupported message cipher");
    }
}

} // namespace

bool hashFits(const KeyPacket& signer, HashAlgorithm hash) {
    bool ed448 = signer.algorithm == PublicKeyAlgorithm::ed448 ||
                 (signer.algorithm == PublicKeyAlgorithm::eddsaLegacy && signer.curve == Curve::ed448Legacy);
    return !ed448 || hashSize(hash) >= 64;
}

HashAlgorithm hashFor(const KeyPacket& signer, HashAlgorithm requested) {
    return hashFits(signer, requested) ? requested : HashAlgorithm::sha512;
}

Signature makeDataSignature(ByteView data, const SigningOptions& options) {
    if (options.signer == nullptr) throw Error(ErrorCode::invalidArgument, "No signing key");
    Signature signature;
    signature.type = options.text ? SignatureType::text : SignatureType::binary;
    signature.hashAlgorithm = hashFor(*options.signer, options.hash);
    prepareSignature(signature, *options.signer, options.now);
    SignatureHasher hasher(signature);
    hashSignedData(hasher, data, options.text);
    signHashed(signature, *options.signer, hasher);
    return signature;
}

const KeyPacket* signingKeyOf(const Key& key, std::uint32_t now) { return newest(key.signingKeys(now)); }
const KeyPacket* encryptionKeyOf(const Key& key, std::uint32_t now) { return newest(key.encryptionKeys(now)); }

Bytes signDetached(ByteView data, const SigningOptions& options) {
    Bytes out;
    writePacket(out, PacketTag::signature, makeDataSignature(data, options).serialize());
    return out;
}

Bytes signInline(ByteView data, const SigningOptions& options) {
    Bytes out;
    out.reserve(data.size() + 1024);
    appendSignedMessage(out, data, options);
    return out;
}

Bytes encryptMessage(ByteView plaintext, const EncryptionOptions& options) {
    if (options.recipients.empty()) throw Error(ErrorCode::invalidArgument, "No recipients");
    std::size_t keySize = cipherKeySize(options.cipher);
    std::size_t blockSize = cipherBlockSize(options.cipher);
    const EVP_CIPHER* cipher = cfbFor(options.cipher);
    SessionKey sessionKey{options.cipher, SecureBuffer::random(keySize)};

    Bytes out;
    for (const auto* recipient : options.recipients) {
        writePacket(out, PacketTag::publicKeyEncryptedSessionKey, encryptSessionKey(sessionKey, *recipient).serialize());
    }

    // The random prefix with its last two octets repeated, the packets, and
    // the modification detection code over all of it.
    SecureBuffer clear;
    clear.reserve(blockSize + 2 + plaintext.size() + 2048 + 22);
    SecureBuffer prefix = SecureBuffer::random(blockSize);
    clear.append(prefix);
    clear.push_back(prefix[blockSize - 2]);
    clear.push_back(prefix[blockSize - 1]);
    if (options.signing) {
        appendSignedMessage(clear, plaintext, *options.signing);
    } else {
        clear.append(literalHeader(plaintext.size(), false, 0));
        clear.append(plaintext);
    }
    clear.push_back(0xC0 | static_cast<std::uint8_t>(PacketTag::modificationDetectionCode));
    clear.push_back(20);
    clear.append(Hash::digest(HashAlgorithm::sha1, clear));

    out.push_back(0xC0 | static_cast<std::uint8_t>(PacketTag::symmetricallyEncryptedIntegrityProtectedData));
    writeLength(out, clear.size() + 1);
    out.push_back(1);
    std::size_t offset = out.size();
    out.resize(offset + clear.size());
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    const Bytes iv(blockSize, 0);
    int written = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), cipher, nullptr, sessionKey.key.data(), iv.data()) != 1 ||
        EVP_EncryptUpdate(context.get(), out.data() + offset, &written, clear.data(), static_cast<int>(clear.size())) !=
            1) {
        throw Error(ErrorCode::cryptoFailure, "The symmetric cipher failed");
    }
    return out;
}

} // namespace openpgp
