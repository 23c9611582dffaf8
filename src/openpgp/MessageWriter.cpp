#include "openpgp/Message.h"

#include <openssl/evp.h>

#include <algorithm>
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

// A signed message is one-pass signature, literal data and signature; the
// data goes between the parts so that it is never copied to build them.
struct SignedParts {
    Bytes before; // one-pass signature packet and literal data header
    Bytes after;  // signature packet
};

SignedParts signedParts(ByteView data, const SigningOptions& options) {
    Signature signature = makeDataSignature(data, options);
    SignedParts parts;
    writePacket(parts.before, PacketTag::onePassSignature, onePassSignature(signature, *options.signer));
    Bytes header = literalHeader(data.size(), options.text, options.now);
    parts.before.insert(parts.before.end(), header.begin(), header.end());
    writePacket(parts.after, PacketTag::signature, signature.serialize());
    return parts;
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

// Encrypts the integrity-protected payload as it is handed over, hashing it
// for the modification detection code on the way, straight into the output:
// the plaintext is never assembled a second time.
class MdcSealer {
public:
    MdcSealer(SymmetricAlgorithm cipher, ByteView key, std::uint8_t* out)
        : context_(EVP_CIPHER_CTX_new()), mdc_(HashAlgorithm::sha1), out_(out) {
        const Bytes iv(cipherBlockSize(cipher), 0);
        if (!context_ || EVP_EncryptInit_ex(context_.get(), cfbFor(cipher), nullptr, key.data(), iv.data()) != 1) {
            failed();
        }
    }
    void put(ByteView bytes) {
        mdc_.update(bytes);
        encrypt(bytes);
    }
    void finish() {
        const std::uint8_t header[2] = {0xC0 | static_cast<std::uint8_t>(PacketTag::modificationDetectionCode), 20};
        put(ByteView(header));
        Bytes code = mdc_.finish();
        encrypt(code);
    }
    static constexpr std::size_t trailerSize = 22;

private:
    [[noreturn]] static void failed() { throw Error(ErrorCode::cryptoFailure, "The symmetric cipher failed"); }
    void encrypt(ByteView bytes) {
        constexpr std::size_t step = std::size_t{1} << 30;
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            const int size = static_cast<int>(std::min(step, bytes.size() - at));
            int written = 0;
            if (EVP_EncryptUpdate(context_.get(), out_, &written, bytes.data() + at, size) != 1 || written != size) {
                failed();
            }
            out_ += written;
        }
    }

    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context_;
    Hash mdc_;
    std::uint8_t* out_;
};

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
    SignedParts parts = signedParts(data, options);
    Bytes out;
    out.reserve(parts.before.size() + data.size() + parts.after.size());
    out.insert(out.end(), parts.before.begin(), parts.before.end());
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), parts.after.begin(), parts.after.end());
    return out;
}

Bytes encryptMessage(ByteView plaintext, const EncryptionOptions& options) {
    if (options.recipients.empty()) throw Error(ErrorCode::invalidArgument, "No recipients");
    std::size_t keySize = cipherKeySize(options.cipher);
    std::size_t blockSize = cipherBlockSize(options.cipher);
    cfbFor(options.cipher); // refuses an unsupported cipher before any work
    SessionKey sessionKey{options.cipher, SecureBuffer::random(keySize)};

    Bytes out;
    for (const auto* recipient : options.recipients) {
        writePacket(out, PacketTag::publicKeyEncryptedSessionKey, encryptSessionKey(sessionKey, *recipient).serialize());
    }

    SignedParts parts;
    if (options.signing) {
        parts = signedParts(plaintext, *options.signing);
    } else {
        parts.before = literalHeader(plaintext.size(), false, 0);
    }
    // The random prefix with its last two octets repeated, the packets, and
    // the modification detection code over all of it.
    SecureBuffer prefix = SecureBuffer::random(blockSize + 2);
    prefix[blockSize] = prefix[blockSize - 2];
    prefix[blockSize + 1] = prefix[blockSize - 1];
    const std::size_t payload =
        prefix.size() + parts.before.size() + plaintext.size() + parts.after.size() + MdcSealer::trailerSize;

    out.push_back(0xC0 | static_cast<std::uint8_t>(PacketTag::symmetricallyEncryptedIntegrityProtectedData));
    writeLength(out, payload + 1);
    out.push_back(1);
    const std::size_t offset = out.size();
    out.resize(offset + payload);
    MdcSealer sealer(options.cipher, sessionKey.key, out.data() + offset);
    sealer.put(prefix);
    sealer.put(parts.before);
    sealer.put(plaintext);
    sealer.put(parts.after);
    sealer.finish();
    return out;
}

} // namespace openpgp
