#include "openpgp/Hash.h"

#include "openpgp/Error.h"
#include "openpgp/PublicKeyCrypto.h"

#include <openssl/evp.h>

namespace openpgp {

const EVP_MD* evpDigest(HashAlgorithm algorithm) {
    switch (algorithm) {
    case HashAlgorithm::sha1: return EVP_sha1();
    case HashAlgorithm::sha224: return EVP_sha224();
    case HashAlgorithm::sha256: return EVP_sha256();
    case HashAlgorithm::sha384: return EVP_sha384();
    case HashAlgorithm::sha512: return EVP_sha512();
    case HashAlgorithm::sha3_256: return EVP_sha3_256();
    case HashAlgorithm::sha3_512: return EVP_sha3_512();
    default: break;
    }
    throw Error(ErrorCode::unsupported,
                "Unsupported OpenPGP hash algorithm " + std::to_string(static_cast<int>(algorithm)));
}

struct Hash::Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Hash::Hash(HashAlgorithm algorithm) : algorithm_(algorithm), context_(std::make_unique<Context>()) {
    if (context_->context == nullptr || EVP_DigestInit_ex(context_->context, evpDigest(algorithm), nullptr) != 1) {
        throw Error(ErrorCode::cryptoFailure, "Unable to start a digest");
    }
}

Hash::Hash(const Hash& other) : algorithm_(other.algorithm_), context_(std::make_unique<Context>()) {
    if (context_->context == nullptr || EVP_MD_CTX_copy_ex(context_->context, other.context_->context) != 1) {
        throw Error(ErrorCode::cryptoFailure, "Unable to copy a digest");
    }
}

Hash::~Hash() = default;
Hash::Hash(Hash&&) noexcept = default;
Hash& Hash::operator=(Hash&&) noexcept = default;

void Hash::update(ByteView data) {
    if (!data.empty() && EVP_DigestUpdate(context_->context, data.data(), data.size()) != 1) {
        throw Error(ErrorCode::cryptoFailure, "Unable to update a digest");
    }
}

void Hash::update(std::uint8_t byte) { update(ByteView(&byte, 1)); }

Bytes Hash::finish() {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned size = 0;
    if (EVP_DigestFinal_ex(context_->context, out.data(), &size) != 1) {
        throw Error(ErrorCode::cryptoFailure, "Unable to finish a digest");
    }
    out.resize(size);
    return out;
}

Bytes Hash::digest(HashAlgorithm algorithm, ByteView data) {
    Hash hash(algorithm);
    hash.update(data);
    return hash.finish();
}

} // namespace openpgp
