#include "openpgp/Cipher.h"

#include "openpgp/Error.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace openpgp {

namespace {

constexpr std::size_t tagSize = 16;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

[[noreturn]] void failed() { throw Error(ErrorCode::cryptoFailure, "The symmetric cipher failed"); }

const EVP_CIPHER* cfbCipher(SymmetricAlgorithm cipher) {
    switch (cipher) {
    case SymmetricAlgorithm::aes128: return EVP_aes_128_cfb128();
    case SymmetricAlgorithm::aes192: return EVP_aes_192_cfb128();
    case SymmetricAlgorithm::aes256: return EVP_aes_256_cfb128();
    default: break;
    }
    throw Error(ErrorCode::unsupported, "Unsupported OpenPGP cipher " + std::to_string(static_cast<int>(cipher)));
}

const EVP_CIPHER* aeadCipher(AeadAlgorithm aead, SymmetricAlgorithm cipher) {
    if (aead == AeadAlgorithm::ocb) {
        switch (cipher) {
        case SymmetricAlgorithm::aes128: return EVP_aes_128_ocb();
        case SymmetricAlgorithm::aes192: return EVP_aes_192_ocb();
        case SymmetricAlgorithm::aes256: return EVP_aes_256_ocb();
        default: break;
        }
    } else if (aead == AeadAlgorithm::gcm) {
        switch (cipher) {
        case SymmetricAlgorithm::aes128: return EVP_aes_128_gcm();
        case SymmetricAlgorithm::aes192: return EVP_aes_192_gcm();
        case SymmetricAlgorithm::aes256: return EVP_aes_256_gcm();
        default: break;
        }
    }
    throw Error(ErrorCode::unsupported, "Unsupported OpenPGP AEAD mode " + std::to_string(static_cast<int>(aead)));
}

void checkKey(SymmetricAlgorithm cipher, ByteView key) {
    if (key.size() != cipherKeySize(cipher)) {
        throw Error(ErrorCode::invalidArgument, "Symmetric key has the wrong size");
    }
}

SecureBuffer cfb(SymmetricAlgorithm cipher, ByteView key, ByteView iv, ByteView input, int encrypt) {
    const EVP_CIPHER* algorithm = cfbCipher(cipher);
    checkKey(cipher, key);
    if (iv.size() != cipherBlockSize(cipher)) {
        throw Error(ErrorCode::invalidArgument, "Cipher IV has the wrong size");
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex(context.get(), algorithm, nullptr, key.data(), iv.data(), encrypt) != 1) {
        failed();
    }
    SecureBuffer out(input.size());
    int written = 0;
    if (!input.empty() &&
        EVP_CipherUpdate(context.get(), out.data(), &written, input.data(), static_cast<int>(input.size())) != 1) {
        failed();
    }
    return out;
}

} // namespace

SecureBuffer cfbEncrypt(SymmetricAlgorithm cipher, ByteView key, ByteView iv, ByteView plaintext) {
    return cfb(cipher, key, iv, plaintext, 1);
}

SecureBuffer cfbDecrypt(SymmetricAlgorithm cipher, ByteView key, ByteView iv, ByteView ciphertext) {
    return cfb(cipher, key, iv, ciphertext, 0);
}

SecureBuffer aeadSeal(AeadAlgorithm aead, SymmetricAlgorithm cipher, ByteView key, ByteView nonce,
                      ByteView associatedData, ByteView plaintext) {
    const EVP_CIPHER* algorithm = aeadCipher(aead, cipher);
    checkKey(cipher, key);
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), algorithm, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, tagSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        failed();
    }
    if (!associatedData.empty() && EVP_EncryptUpdate(context.get(), nullptr, &written, associatedData.data(),
                                                     static_cast<int>(associatedData.size())) != 1) {
        failed();
    }
    SecureBuffer out(plaintext.size() + tagSize);
    int total = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(context.get(), out.data(), &written, plaintext.data(),
                              static_cast<int>(plaintext.size())) != 1) {
            failed();
        }
        total = written;
    }
    if (EVP_EncryptFinal_ex(context.get(), out.data() + total, &written) != 1) {
        failed();
    }
    total += written;
    if (static_cast<std::size_t>(total) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, tagSize, out.data() + total) != 1) {
        failed();
    }
    return out;
}

SecureBuffer aeadOpen(AeadAlgorithm aead, SymmetricAlgorithm cipher, ByteView key, ByteView nonce,
                      ByteView associatedData, ByteView sealed) {
    const EVP_CIPHER* algorithm = aeadCipher(aead, cipher);
    checkKey(cipher, key);
    if (sealed.size() < tagSize) {
        throw Error(ErrorCode::badChecksum, "AEAD data is too short for its tag");
    }
    ByteView ciphertext = sealed.first(sealed.size() - tagSize);
    Bytes tag(sealed.end() - tagSize, sealed.end());
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    if (!context || EVP_DecryptInit_ex(context.get(), algorithm, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, tagSize, tag.data()) != 1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        failed();
    }
    if (!associatedData.empty() && EVP_DecryptUpdate(context.get(), nullptr, &written, associatedData.data(),
                                                     static_cast<int>(associatedData.size())) != 1) {
        failed();
    }
    SecureBuffer out(ciphertext.size());
    int total = 0;
    if (!ciphertext.empty()) {
        if (EVP_DecryptUpdate(context.get(), out.data(), &written, ciphertext.data(),
                              static_cast<int>(ciphertext.size())) != 1) {
            failed();
        }
        total = written;
    }
    // The tag check happens here; on failure the plaintext is wiped unseen.
    if (EVP_DecryptFinal_ex(context.get(), out.data() + total, &written) != 1) {
        out.clear();
        throw Error(ErrorCode::badChecksum, "AEAD authentication failed");
    }
    return out;
}

SecureBuffer hkdf(HashAlgorithm hash, ByteView secret, ByteView salt, ByteView info, std::size_t size) {
    const char* digest = nullptr;
    switch (hash) {
    case HashAlgorithm::sha256: digest = "SHA256"; break;
    case HashAlgorithm::sha384: digest = "SHA384"; break;
    case HashAlgorithm::sha512: digest = "SHA512"; break;
    default: throw Error(ErrorCode::unsupported, "Unsupported HKDF hash");
    }
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    if (context == nullptr) {
        throw Error(ErrorCode::cryptoFailure, "HKDF is not available");
    }
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret.data()),
                                                    secret.size());
    if (!salt.empty()) {
        // An absent salt means the all-zero salt of RFC 5869; OpenSSL wants it left out.
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                                        salt.size());
    }
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size());
    params[n] = OSSL_PARAM_construct_end();
    SecureBuffer out(size);
    int ok = EVP_KDF_derive(context, out.data(), size, params);
    EVP_KDF_CTX_free(context);
    if (ok != 1) {
        throw Error(ErrorCode::cryptoFailure, "HKDF failed");
    }
    return out;
}

} // namespace openpgp
