#include "openpgp/SessionKey.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <memory>

#include "openpgp/ByteReader.h"
#include "openpgp/Cipher.h"
#include "openpgp/Error.h"
#include "openpgp/Hash.h"
#include "openpgp/KeyMaterial.h"
#include "openpgp/PublicKeyCrypto.h"

namespace openpgp {

namespace {

struct ContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, ContextDeleter>;
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

[[noreturn]] void failed(const char* what) { throw Error(ErrorCode::cryptoFailure, what); }

std::uint16_t checksum(ByteView key) {
    unsigned sum = 0;
    for (auto byte : key)
        sum += byte;
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

const EVP_CIPHER* wrapCipher(std::size_t keySize) {
    switch (keySize) {
    case 16: return EVP_aes_128_wrap();
    case 24: return EVP_aes_192_wrap();
    case 32: return EVP_aes_256_wrap();
    default: throw Error(ErrorCode::unsupported, "Unsupported key wrap cipher");
    }
}

// AES key wrap (RFC 3394); unwrapping checks the integrity value itself.
SecureBuffer keyWrap(ByteView kek, ByteView input, bool wrap) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> context(EVP_CIPHER_CTX_new());
    if (!context) failed("Key wrap failed");
    EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    if (EVP_CipherInit_ex(context.get(), wrapCipher(kek.size()), nullptr, kek.data(), nullptr, wrap ? 1 : 0) != 1) {
        failed("Key wrap failed");
    }
    SecureBuffer out(input.size() + 16);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
        written <= 0) {
        throw Error(ErrorCode::badChecksum, "The wrapped session key does not unwrap");
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

SecureBuffer derive(EVP_PKEY* own, EVP_PKEY* peer) {
    KeyContext context(EVP_PKEY_CTX_new(own, nullptr));
    std::size_t size = 0;
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer) != 1 ||
        EVP_PKEY_derive(context.get(), nullptr, &size) != 1) {
        failed("Key agreement failed");
    }
    SecureBuffer shared(size);
    if (EVP_PKEY_derive(context.get(), shared.data(), &size) != 1) failed("Key agreement failed");
    shared.resize(size);
    return shared;
}

// The ephemeral half of an agreement: a peer key of the recipient's kind,
// returned as a key packet so that its public point reads like any other.
EvpKey ephemeralFor(const KeyPacket& recipient, KeyPacket& ephemeralPublic) {
    EVP_PKEY* made = nullptr;
    bool native = recipient.algorithm == PublicKeyAlgorithm::x25519 || recipient.algorithm == PublicKeyAlgorithm::x448 ||
                  recipient.curve == Curve::curve25519Legacy;
    if (native) {
        made = EVP_PKEY_Q_keygen(nullptr, nullptr, recipient.algorithm == PublicKeyAlgorithm::x448 ? "X448" : "X25519");
    } else {
        const char* group = recipient.curve == Curve::nistP256   ? "prime256v1"
                            : recipient.curve == Curve::nistP384 ? "secp384r1"
                            : recipient.curve == Curve::nistP521 ? "secp521r1"
                                                                 : nullptr;
        if (group == nullptr) throw Error(ErrorCode::unsupported, "Unsupported elliptic curve for encryption");
        made = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", group);
    }
    if (made == nullptr) failed("Key generation failed");
    EvpKey key(made);
    Bytes point;
    if (native) {
        std::size_t size = 0;
        EVP_PKEY_get_raw_public_key(made, nullptr, &size);
        point.resize(size);
        if (EVP_PKEY_get_raw_public_key(made, point.data(), &size) != 1) failed("Key generation failed");
        if (recipient.algorithm == PublicKeyAlgorithm::ecdh) point.insert(point.begin(), nativePointPrefix);
    } else {
        std::size_t size = 0;
        EVP_PKEY_get_octet_string_param(made, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &size);
        point.resize(size);
        if (EVP_PKEY_get_octet_string_param(made, OSSL_PKEY_PARAM_PUB_KEY, point.data(), size, &size) != 1) {
            failed("Key generation failed");
        }
    }
    ephemeralPublic = recipient;
    ephemeralPublic.stripSecret();
    ephemeralPublic.publicFields = {point};
    return key;
}

EvpKey peerKey(const KeyPacket& recipient, ByteView point) {
    KeyPacket peer = recipient;
    peer.stripSecret();
    peer.publicFields = {Bytes(point.begin(), point.end())};
    return toEvpKey(peer, false);
}

// RFC 6637's key derivation for ECDH: one round of the key's hash over the
// counter, the shared point and the parameters that bind it to the recipient.
SecureBuffer ecdhKek(const KeyPacket& recipient, ByteView shared) {
    if (recipient.kdfParameters.size() != 3 || recipient.kdfParameters[0] != 1) {
        throw Error(ErrorCode::malformed, "Invalid ECDH key derivation parameters");
    }
    auto hash = static_cast<HashAlgorithm>(recipient.kdfParameters[1]);
    auto kek = static_cast<SymmetricAlgorithm>(recipient.kdfParameters[2]);
    std::size_t kekSize = cipherKeySize(kek);
    if (kekSize == 0 || hashSize(hash) < kekSize) throw Error(ErrorCode::unsupported, "Unsupported ECDH parameters");
    Bytes parameters;
    parameters.push_back(static_cast<std::uint8_t>(recipient.curveOidBytes.size()));
    parameters.insert(parameters.end(), recipient.curveOidBytes.begin(), recipient.curveOidBytes.end());
    parameters.push_back(static_cast<std::uint8_t>(PublicKeyAlgorithm::ecdh));
    parameters.push_back(3);
    parameters.insert(parameters.end(), recipient.kdfParameters.begin(), recipient.kdfParameters.end());
    for (char c : std::string_view("Anonymous Sender    "))
        parameters.push_back(static_cast<std::uint8_t>(c));
    Bytes print = recipient.fingerprint();
    parameters.insert(parameters.end(), print.begin(), print.begin() + std::min<std::size_t>(print.size(), 20));
    Hash digest(hash);
    digest.update(ByteView(std::array<std::uint8_t, 4>{0, 0, 0, 1}));
    digest.update(shared);
    digest.update(parameters);
    Bytes full = digest.finish();
    SecureBuffer out(ByteView(full).first(kekSize));
    wipe(full);
    return out;
}

// RFC 9580's derivation for X25519 and X448: HKDF over both public keys and
// the shared secret.
SecureBuffer nativeKek(const KeyPacket& recipient, ByteView ephemeral, ByteView shared) {
    bool x448 = recipient.algorithm == PublicKeyAlgorithm::x448;
    SecureBuffer input(ephemeral);
    input.append(recipient.publicFields.at(0));
    input.append(shared);
    return hkdf(x448 ? HashAlgorithm::sha512 : HashAlgorithm::sha256, input, {},
                view(x448 ? "OpenPGP X448" : "OpenPGP X25519"), x448 ? 32 : 16);
}

// Cipher octet (version 3 only), key and checksum, as RSA and ECDH carry it.
SecureBuffer framedKey(const SessionKey& sessionKey, bool withCipher) {
    SecureBuffer framed;
    if (withCipher) framed.push_back(static_cast<std::uint8_t>(sessionKey.cipher));
    framed.append(sessionKey.key);
    std::uint16_t sum = checksum(sessionKey.key);
    framed.push_back(static_cast<std::uint8_t>(sum >> 8));
    framed.push_back(static_cast<std::uint8_t>(sum));
    return framed;
}

std::optional<SessionKey> unframedKey(ByteView framed, bool withCipher) {
    SessionKey out;
    std::size_t offset = 0;
    if (withCipher) {
        if (framed.empty()) return std::nullopt;
        out.cipher = static_cast<SymmetricAlgorithm>(framed[0]);
        offset = 1;
    }
    if (framed.size() < offset + 2 + 16) return std::nullopt;
    ByteView key = framed.subspan(offset, framed.size() - offset - 2);
    std::uint16_t expected = static_cast<std::uint16_t>((framed[framed.size() - 2] << 8) | framed.back());
    if (checksum(key) != expected) return std::nullopt;
    if (withCipher && cipherKeySize(out.cipher) != key.size()) return std::nullopt;
    out.key = SecureBuffer(key);
    return out;
}

} // namespace

EncryptedSessionKey EncryptedSessionKey::parse(ByteView body, const Limits&) {
    ByteReader reader(body);
    EncryptedSessionKey packet;
    packet.version = reader.byte();
    if (packet.version == 3) {
        ByteView id = reader.take(8);
        packet.keyId.assign(id.begin(), id.end());
    } else if (packet.version == 6) {
        std::uint8_t size = reader.byte();
        if (size > 0) {
            packet.keyVersion = reader.byte();
            ByteView print = reader.take(size - 1u);
            packet.fingerprint.assign(print.begin(), print.end());
        }
    } else {
        throw Error(ErrorCode::unsupported, "Unsupported encrypted session key version");
    }
    packet.algorithm = static_cast<PublicKeyAlgorithm>(reader.byte());
    ByteView rest = reader.rest();
    packet.fields.assign(rest.begin(), rest.end());
    return packet;
}

Bytes EncryptedSessionKey::serialize() const {
    Bytes out;
    out.reserve(3 + keyId.size() + fingerprint.size() + fields.size());
    out.push_back(version);
    if (version == 3) {
        out.insert(out.end(), keyId.begin(), keyId.end());
    } else {
        out.push_back(fingerprint.empty() ? 0 : static_cast<std::uint8_t>(fingerprint.size() + 1));
        if (!fingerprint.empty()) {
            out.push_back(keyVersion);
            out.insert(out.end(), fingerprint.begin(), fingerprint.end());
        }
    }
    out.push_back(static_cast<std::uint8_t>(algorithm));
    out.insert(out.end(), fields.begin(), fields.end());
    return out;
}

bool EncryptedSessionKey::mayBeFor(const KeyPacket& key) const {
    if (algorithm != key.algorithm) return false;
    if (version == 3) {
        return std::all_of(keyId.begin(), keyId.end(), [](std::uint8_t b) { return b == 0; }) || keyId == key.keyId();
    }
    return fingerprint.empty() || fingerprint == key.fingerprint();
}

EncryptedSessionKey encryptSessionKey(const SessionKey& sessionKey, const KeyPacket& recipient) {
    EncryptedSessionKey packet;
    packet.version = 3;
    packet.keyId = recipient.keyId();
    packet.algorithm = recipient.algorithm;
    switch (recipient.algorithm) {
    case PublicKeyAlgorithm::rsa:
    case PublicKeyAlgorithm::rsaEncryptOnly: {
        EvpKey key = toEvpKey(recipient, false);
        KeyContext context(EVP_PKEY_CTX_new(key.get(), nullptr));
        SecureBuffer framed = framedKey(sessionKey, true);
        std::size_t size = 0;
        if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_encrypt(context.get(), nullptr, &size, framed.data(), framed.size()) != 1) {
            failed("RSA encryption failed");
        }
        Bytes encrypted(size);
        if (EVP_PKEY_encrypt(context.get(), encrypted.data(), &size, framed.data(), framed.size()) != 1) {
            failed("RSA encryption failed");
        }
        encrypted.resize(size);
        appendMpi(packet.fields, encrypted);
        return packet;
    }
    case PublicKeyAlgorithm::ecdh: {
        KeyPacket ephemeralPublic;
        EvpKey ephemeral = ephemeralFor(recipient, ephemeralPublic);
        EvpKey peer = toEvpKey(recipient, false);
        SecureBuffer shared = derive(ephemeral.get(), peer.get());
        SecureBuffer framed = framedKey(sessionKey, true);
        // PKCS #5 padding to the 8-octet blocks of the key wrap.
        std::uint8_t pad = static_cast<std::uint8_t>(8 - framed.size() % 8);
        for (std::uint8_t i = 0; i < pad; ++i)
            framed.push_back(pad);
        SecureBuffer wrapped = keyWrap(ecdhKek(recipient, shared), framed, true);
        appendMpi(packet.fields, ephemeralPublic.publicFields.at(0));
        packet.fields.push_back(static_cast<std::uint8_t>(wrapped.size()));
        packet.fields.insert(packet.fields.end(), wrapped.data(), wrapped.data() + wrapped.size());
        return packet;
    }
    case PublicKeyAlgorithm::x25519:
    case PublicKeyAlgorithm::x448: {
        KeyPacket ephemeralPublic;
        EvpKey ephemeral = ephemeralFor(recipient, ephemeralPublic);
        EvpKey peer = toEvpKey(recipient, false);
        SecureBuffer shared = derive(ephemeral.get(), peer.get());
        const Bytes& point = ephemeralPublic.publicFields.at(0);
        SecureBuffer wrapped = keyWrap(nativeKek(recipient, point, shared), sessionKey.key, true);
        packet.fields = point;
        packet.fields.push_back(static_cast<std::uint8_t>(wrapped.size() + 1));
        packet.fields.push_back(static_cast<std::uint8_t>(sessionKey.cipher));
        packet.fields.insert(packet.fields.end(), wrapped.data(), wrapped.data() + wrapped.size());
        return packet;
    }
    default: throw Error(ErrorCode::unsupported, "The recipient key's algorithm cannot encrypt");
    }
}

std::optional<SessionKey> decryptSessionKey(const EncryptedSessionKey& packet, const KeyPacket& key) {
    if (!key.secretAvailable() || packet.algorithm != key.algorithm) return std::nullopt;
    bool withCipher = packet.version == 3;
    try {
        ByteReader reader(packet.fields);
        switch (key.algorithm) {
        case PublicKeyAlgorithm::rsa:
        case PublicKeyAlgorithm::rsaEncryptOnly: {
            ByteView value = reader.mpi(16384);
            reader.expectEnd();
            EvpKey secret = toEvpKey(key, true);
            std::size_t modulus = key.publicFields.at(0).size();
            if (value.size() > modulus) return std::nullopt;
            Bytes input(modulus - value.size(), 0);
            input.insert(input.end(), value.begin(), value.end());
            KeyContext context(EVP_PKEY_CTX_new(secret.get(), nullptr));
            std::size_t size = modulus;
            SecureBuffer framed(modulus);
            if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
                EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
                EVP_PKEY_decrypt(context.get(), framed.data(), &size, input.data(), input.size()) != 1) {
                return std::nullopt;
            }
            framed.resize(size);
            return unframedKey(framed, withCipher);
        }
        case PublicKeyAlgorithm::ecdh: {
            ByteView point = reader.mpi(4096);
            std::uint8_t size = reader.byte();
            ByteView wrapped = reader.take(size);
            reader.expectEnd();
            EvpKey peer = peerKey(key, point);
            EvpKey own = toEvpKey(key, true);
            SecureBuffer shared = derive(own.get(), peer.get());
            SecureBuffer framed = keyWrap(ecdhKek(key, shared), wrapped, false);
            if (framed.empty()) return std::nullopt;
            std::uint8_t pad = framed[framed.size() - 1];
            if (pad == 0 || pad > 8 || pad > framed.size()) return std::nullopt;
            for (std::size_t i = framed.size() - pad; i < framed.size(); ++i) {
                if (framed[i] != pad) return std::nullopt;
            }
            framed.resize(framed.size() - pad);
            return unframedKey(framed, withCipher);
        }
        case PublicKeyAlgorithm::x25519:
        case PublicKeyAlgorithm::x448: {
            ByteView point = reader.take(key.publicFields.at(0).size());
            std::uint8_t size = reader.byte();
            SessionKey out;
            if (withCipher) {
                if (size < 1) return std::nullopt;
                out.cipher = static_cast<SymmetricAlgorithm>(reader.byte());
                --size;
            }
            ByteView wrapped = reader.take(size);
            reader.expectEnd();
            EvpKey peer = peerKey(key, point);
            EvpKey own = toEvpKey(key, true);
            SecureBuffer shared = derive(own.get(), peer.get());
            out.key = keyWrap(nativeKek(key, point, shared), wrapped, false);
            if (withCipher && cipherKeySize(out.cipher) != out.key.size()) return std::nullopt;
            return out;
        }
        default: return std::nullopt;
        }
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace openpgp
