#include "openpgp/PublicKeyCrypto.h"

#include "openpgp/Error.h"
#include "openpgp/KeyGeneration.h"
#include "openpgp/KeyMaterial.h"
#include "openpgp/SignatureCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>

namespace openpgp {

namespace {

[[noreturn]] void failed(const char* what) { throw Error(ErrorCode::cryptoFailure, what); }

struct BnDeleter {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
struct BnCtxDeleter {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
struct ParamBuildDeleter {
    void operator()(OSSL_PARAM_BLD* build) const { OSSL_PARAM_BLD_free(build); }
};
struct ParamDeleter {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

Bn toBn(ByteView magnitude) {
    Bn number(BN_bin2bn(magnitude.data(), static_cast<int>(magnitude.size()), nullptr));
    if (!number) {
        failed("Unable to load a number");
    }
    return number;
}

SecureBuffer fromBn(const BIGNUM* number, std::size_t width = 0) {
    std::size_t size = std::max<std::size_t>(static_cast<std::size_t>(BN_num_bytes(number)), width);
    SecureBuffer out(size);
    if (BN_bn2binpad(number, out.data(), static_cast<int>(size)) < 0) {
        failed("Unable to store a number");
    }
    return out;
}

Bytes toBytes(const SecureBuffer& buffer) { return Bytes(buffer.data(), buffer.data() + buffer.size()); }

int rawType(const KeyPacket& key) {
    switch (key.algorithm) {
    case PublicKeyAlgorithm::ed25519: return EVP_PKEY_ED25519;
    case PublicKeyAlgorithm::ed448: return EVP_PKEY_ED448;
    case PublicKeyAlgorithm::x25519: return EVP_PKEY_X25519;
    case PublicKeyAlgorithm::x448: return EVP_PKEY_X448;
    case PublicKeyAlgorithm::eddsaLegacy:
        if (key.curve == Curve::ed25519Legacy) {
            return EVP_PKEY_ED25519;
        }
        break;
    case PublicKeyAlgorithm::ecdh:
        if (key.curve == Curve::curve25519Legacy) {
            return EVP_PKEY_X25519;
        }
        break;
    default: break;
    }
    return 0;
}

const char* groupName(Curve curve) {
    switch (curve) {
    case Curve::nistP256: return "prime256v1";
    case Curve::nistP384: return "secp384r1";
    case Curve::nistP521: return "secp521r1";
    case Curve::brainpoolP256: return "brainpoolP256r1";
    case Curve::brainpoolP384: return "brainpoolP384r1";
    case Curve::brainpoolP512: return "brainpoolP512r1";
    default: return nullptr;
    }
}

SecureBuffer padded(ByteView magnitude, std::size_t size) {
    if (magnitude.size() > size) {
        throw Error(ErrorCode::malformed, "Key value is too long");
    }
    SecureBuffer out(size);
    std::copy(magnitude.begin(), magnitude.end(), out.data() + (size - magnitude.size()));
    return out;
}

EvpKey rawKey(const KeyPacket& key, int type, bool withSecret) {
    ByteView point = key.publicFields.at(0);
    bool legacy = key.algorithm == PublicKeyAlgorithm::eddsaLegacy || key.algorithm == PublicKeyAlgorithm::ecdh;
    if (legacy) {
        if (point.size() != 33 || point[0] != nativePointPrefix) {
            throw Error(ErrorCode::malformed, "Invalid Curve25519 point");
        }
        point = point.subspan(1);
    }
    EVP_PKEY* made = nullptr;
    if (withSecret) {
        SecureBuffer secret = secretValues(key).at(0);
        if (legacy) {
            secret = padded(secret, 32);
            if (key.algorithm == PublicKeyAlgorithm::ecdh) {
                // The legacy ECDH secret is stored big-endian; X25519 wants it little-endian.
                std::reverse(secret.data(), secret.data() + secret.size());
            }
        }
        made = EVP_PKEY_new_raw_private_key(type, nullptr, secret.data(), secret.size());
    } else {
        made = EVP_PKEY_new_raw_public_key(type, nullptr, point.data(), point.size());
    }
    if (made == nullptr) {
        throw Error(ErrorCode::malformed, "Invalid key material");
    }
    return EvpKey(made);
}

EvpKey fromParams(const char* name, OSSL_PARAM_BLD* build, bool withSecret) {
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(build));
    PkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, name, nullptr));
    EVP_PKEY* made = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &made, withSecret ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) !=
            1) {
        throw Error(ErrorCode::malformed, "Invalid key material");
    }
    return EvpKey(made);
}

EvpKey rsaKey(const KeyPacket& key, bool withSecret) {
    std::unique_ptr<OSSL_PARAM_BLD, ParamBuildDeleter> build(OSSL_PARAM_BLD_new());
    Bn n = toBn(key.publicFields.at(0));
    Bn e = toBn(key.publicFields.at(1));
    Bn d, p, q, dp, dq, qinv;
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
    if (withSecret) {
        auto values = secretValues(key);
        d = toBn(values.at(0));
        p = toBn(values.at(1));
        q = toBn(values.at(2));
        std::unique_ptr<BN_CTX, BnCtxDeleter> context(BN_CTX_secure_new());
        dp.reset(BN_secure_new());
        dq.reset(BN_secure_new());
        qinv.reset(BN_secure_new());
        Bn p1(BN_dup(p.get())), q1(BN_dup(q.get()));
        if (!context || !dp || !dq || !qinv || !p1 || !q1 || !BN_sub_word(p1.get(), 1) ||
            !BN_sub_word(q1.get(), 1) || !BN_mod(dp.get(), d.get(), p1.get(), context.get()) ||
            !BN_mod(dq.get(), d.get(), q1.get(), context.get()) ||
            !BN_mod_inverse(qinv.get(), q.get(), p.get(), context.get())) {
            throw Error(ErrorCode::malformed, "Invalid RSA secret key");
        }
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d.get());
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
    }
    return fromParams("RSA", build.get(), withSecret);
}

EvpKey ecKey(const KeyPacket& key, bool withSecret) {
    const char* group = groupName(key.curve);
    if (group == nullptr) {
        throw Error(ErrorCode::unsupported, "Unsupported elliptic curve");
    }
    std::unique_ptr<OSSL_PARAM_BLD, ParamBuildDeleter> build(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
    const Bytes& point = key.publicFields.at(0);
    OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    Bn secret;
    if (withSecret) {
        secret = toBn(secretValues(key).at(0));
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret.get());
    }
    return fromParams("EC", build.get(), withSecret);
}

EvpKey dsaKey(const KeyPacket& key) {
    std::unique_ptr<OSSL_PARAM_BLD, ParamBuildDeleter> build(OSSL_PARAM_BLD_new());
    Bn p = toBn(key.publicFields.at(0)), q = toBn(key.publicFields.at(1)), g = toBn(key.publicFields.at(2)),
       y = toBn(key.publicFields.at(3));
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_P, p.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_Q, q.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_G, g.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PUB_KEY, y.get());
    return fromParams("DSA", build.get(), false);
}

bool isEdwards(const KeyPacket& key) {
    int type = rawType(key);
    return type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448;
}

Bytes edSign(EVP_PKEY* pkey, ByteView message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> context(EVP_MD_CTX_new());
    std::size_t size = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, message.data(), message.size()) != 1) {
        failed("Unable to sign");
    }
    Bytes out(size);
    if (EVP_DigestSign(context.get(), out.data(), &size, message.data(), message.size()) != 1) {
        failed("Unable to sign");
    }
    out.resize(size);
    return out;
}

bool edVerify(EVP_PKEY* pkey, ByteView message, ByteView signature) {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

} // namespace

EvpKey toEvpKey(const KeyPacket& key, bool withSecret) {
    if (int type = rawType(key)) {
        return rawKey(key, type, withSecret);
    }
    switch (key.algorithm) {
    case PublicKeyAlgorithm::rsa:
    case PublicKeyAlgorithm::rsaEncryptOnly:
    case PublicKeyAlgorithm::rsaSignOnly: return rsaKey(key, withSecret);
    case PublicKeyAlgorithm::ecdsa:
    case PublicKeyAlgorithm::ecdh: return ecKey(key, withSecret);
    case PublicKeyAlgorithm::dsa:
        if (!withSecret) {
            return dsaKey(key);
        }
        break;
    default: break;
    }
    throw Error(ErrorCode::unsupported,
                "Unsupported OpenPGP public-key algorithm " + std::to_string(static_cast<int>(key.algorithm)));
}

std::vector<Bytes> signDigest(const KeyPacket& signer, HashAlgorithm hash, ByteView digest) {
    if (!isSigningAlgorithm(signer.algorithm)) {
        throw Error(ErrorCode::invalidArgument, "The key cannot make signatures");
    }
    EvpKey pkey = toEvpKey(signer, true);
    if (isEdwards(signer)) {
        Bytes signature = edSign(pkey.get(), digest);
        if (signer.algorithm == PublicKeyAlgorithm::eddsaLegacy) {
            return {Bytes(signature.begin(), signature.begin() + 32), Bytes(signature.begin() + 32, signature.end())};
        }
        return {signature};
    }
    PkeyCtx context(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    if (!context || EVP_PKEY_sign_init(context.get()) != 1) {
        failed("Unable to sign");
    }
    bool rsa = signer.algorithm == PublicKeyAlgorithm::rsa || signer.algorithm == PublicKeyAlgorithm::rsaSignOnly;
    if (rsa && (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
                EVP_PKEY_CTX_set_signature_md(context.get(), evpDigest(hash)) != 1)) {
        failed("Unable to sign");
    }
    std::size_t size = 0;
    if (EVP_PKEY_sign(context.get(), nullptr, &size, digest.data(), digest.size()) != 1) {
        failed("Unable to sign");
    }
    Bytes out(size);
    if (EVP_PKEY_sign(context.get(), out.data(), &size, digest.data(), digest.size()) != 1) {
        failed("Unable to sign");
    }
    out.resize(size);
    if (rsa) {
        return {out};
    }
    const std::uint8_t* cursor = out.data();
    ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(out.size()));
    if (parsed == nullptr) {
        failed("Unable to sign");
    }
    Bytes r = toBytes(fromBn(ECDSA_SIG_get0_r(parsed)));
    Bytes s = toBytes(fromBn(ECDSA_SIG_get0_s(parsed)));
    ECDSA_SIG_free(parsed);
    return {r, s};
}

bool verifyDigest(const KeyPacket& signer, HashAlgorithm hash, ByteView digest, const std::vector<Bytes>& fields) {
    try {
        EvpKey pkey = toEvpKey(signer, false);
        if (isEdwards(signer)) {
            Bytes signature;
            if (signer.algorithm == PublicKeyAlgorithm::eddsaLegacy) {
                if (fields.size() != 2) {
                    return false;
                }
                SecureBuffer r = padded(fields[0], 32), s = padded(fields[1], 32);
                signature.assign(r.data(), r.data() + 32);
                signature.insert(signature.end(), s.data(), s.data() + 32);
            } else if (fields.size() == 1) {
                signature = fields[0];
            } else {
                return false;
            }
            return edVerify(pkey.get(), digest, signature);
        }
        PkeyCtx context(EVP_PKEY_CTX_new(pkey.get(), nullptr));
        if (!context || EVP_PKEY_verify_init(context.get()) != 1) {
            return false;
        }
        bool rsa =
            signer.algorithm == PublicKeyAlgorithm::rsa || signer.algorithm == PublicKeyAlgorithm::rsaSignOnly;
        Bytes signature;
        if (rsa) {
            if (fields.size() != 1 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
                EVP_PKEY_CTX_set_signature_md(context.get(), evpDigest(hash)) != 1) {
                return false;
            }
            // The MPI drops leading zeros that the RSA block keeps.
            SecureBuffer block = padded(fields[0], static_cast<std::size_t>(EVP_PKEY_get_size(pkey.get())));
            signature.assign(block.data(), block.data() + block.size());
        } else {
            if (fields.size() != 2) {
                return false;
            }
            ECDSA_SIG* parsed = ECDSA_SIG_new();
            Bn r = toBn(fields[0]), s = toBn(fields[1]);
            if (parsed == nullptr || ECDSA_SIG_set0(parsed, r.get(), s.get()) != 1) {
                ECDSA_SIG_free(parsed);
                return false;
            }
            r.release();
            s.release();
            std::uint8_t* der = nullptr;
            int size = i2d_ECDSA_SIG(parsed, &der);
            ECDSA_SIG_free(parsed);
            if (size <= 0) {
                return false;
            }
            signature.assign(der, der + size);
            OPENSSL_free(der);
        }
        // DSA and ECDSA over a digest longer than the group order use its
        // leading bytes; OpenSSL truncates the same way.
        return EVP_PKEY_verify(context.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    } catch (const Error&) {
        return false;
    }
}

namespace {

EvpKey keygen(const char* name, unsigned rsaBits = 0, const char* group = nullptr) {
    EVP_PKEY* made = nullptr;
    if (rsaBits != 0) {
        made = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(rsaBits));
    } else if (group != nullptr) {
        made = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", group);
    } else {
        made = EVP_PKEY_Q_keygen(nullptr, nullptr, name);
    }
    if (made == nullptr) {
        failed("Key generation failed");
    }
    return EvpKey(made);
}

SecureBuffer bnParam(EVP_PKEY* pkey, const char* name) {
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &number) != 1) {
        failed("Key generation failed");
    }
    Bn owned(number);
    return fromBn(owned.get());
}

void rawParts(EVP_PKEY* pkey, Bytes& publicKey, SecureBuffer& secretKey) {
    std::size_t publicSize = 0, secretSize = 0;
    EVP_PKEY_get_raw_public_key(pkey, nullptr, &publicSize);
    EVP_PKEY_get_raw_private_key(pkey, nullptr, &secretSize);
    publicKey.resize(publicSize);
    secretKey.resize(secretSize);
    if (EVP_PKEY_get_raw_public_key(pkey, publicKey.data(), &publicSize) != 1 ||
        EVP_PKEY_get_raw_private_key(pkey, secretKey.data(), &secretSize) != 1) {
        failed("Key generation failed");
    }
}

} // namespace

KeyPacket generateKeyPacket(KeyType type, unsigned rsaBits, std::uint8_t version, std::uint32_t created,
                            bool isSubkey) {
    KeyPacket key;
    key.version = version;
    key.created = created;
    key.isSubkey = isSubkey;
    key.hasSecret = true;
    std::vector<SecureBuffer> secrets;
    auto native = [&](const char* name, PublicKeyAlgorithm algorithm) {
        EvpKey pkey = keygen(name);
        Bytes publicKey;
        SecureBuffer secretKey;
        rawParts(pkey.get(), publicKey, secretKey);
        key.algorithm = algorithm;
        key.publicFields = {publicKey};
        secrets.push_back(std::move(secretKey));
    };
    auto legacy25519 = [&](const char* name, PublicKeyAlgorithm algorithm, Curve curve) {
        if (version != 4) {
            throw Error(ErrorCode::invalidArgument, "Legacy Curve25519 keys exist only in version 4");
        }
        EvpKey pkey = keygen(name);
        Bytes publicKey;
        SecureBuffer secretKey;
        rawParts(pkey.get(), publicKey, secretKey);
        key.algorithm = algorithm;
        key.curve = curve;
        ByteView oid = curveOid(curve);
        key.curveOidBytes.assign(oid.begin(), oid.end());
        publicKey.insert(publicKey.begin(), nativePointPrefix);
        key.publicFields = {publicKey};
        if (algorithm == PublicKeyAlgorithm::ecdh) {
            // Stored clamped and big-endian, as every reader of this form expects.
            secretKey[0] &= 248;
            secretKey[31] &= 127;
            secretKey[31] |= 64;
            std::reverse(secretKey.data(), secretKey.data() + secretKey.size());
            key.kdfParameters = {0x01, static_cast<std::uint8_t>(HashAlgorithm::sha256),
                                 static_cast<std::uint8_t>(SymmetricAlgorithm::aes128)};
        }
        secrets.push_back(std::move(secretKey));
    };
    auto nist = [&](PublicKeyAlgorithm algorithm) {
        EvpKey pkey = keygen(nullptr, 0, "prime256v1");
        key.algorithm = algorithm;
        key.curve = Curve::nistP256;
        ByteView oid = curveOid(Curve::nistP256);
        key.curveOidBytes.assign(oid.begin(), oid.end());
        std::size_t size = 0;
        EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &size);
        Bytes point(size);
        if (EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), size, &size) != 1) {
            failed("Key generation failed");
        }
        key.publicFields = {point};
        if (algorithm == PublicKeyAlgorithm::ecdh) {
            key.kdfParameters = {0x01, static_cast<std::uint8_t>(HashAlgorithm::sha256),
                                 static_cast<std::uint8_t>(SymmetricAlgorithm::aes128)};
        }
        secrets.push_back(bnParam(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY));
    };
    switch (type) {
    case KeyType::rsa: {
        if (rsaBits < 2048 || rsaBits > 8192) {
            throw Error(ErrorCode::invalidArgument, "RSA keys must have 2048 to 8192 bits");
        }
        EvpKey pkey = keygen(nullptr, rsaBits);
        key.algorithm = PublicKeyAlgorithm::rsa;
        SecureBuffer n = bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_N);
        SecureBuffer e = bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_E);
        SecureBuffer d = bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_D);
        Bn p = toBn(bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1));
        Bn q = toBn(bnParam(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2));
        // This format wants p < q and u = p^-1 mod q.
        if (BN_cmp(p.get(), q.get()) > 0) {
            std::swap(p, q);
        }
        std::unique_ptr<BN_CTX, BnCtxDeleter> context(BN_CTX_secure_new());
        Bn u(BN_secure_new());
        if (!context || !u || !BN_mod_inverse(u.get(), p.get(), q.get(), context.get())) {
            failed("Key generation failed");
        }
        key.publicFields = {toBytes(n), toBytes(e)};
        secrets.push_back(std::move(d));
        secrets.push_back(fromBn(p.get()));
        secrets.push_back(fromBn(q.get()));
        secrets.push_back(fromBn(u.get()));
        break;
    }
    case KeyType::eddsaLegacy: legacy25519("ED25519", PublicKeyAlgorithm::eddsaLegacy, Curve::ed25519Legacy); break;
    case KeyType::ecdhCurve25519Legacy:
        legacy25519("X25519", PublicKeyAlgorithm::ecdh, Curve::curve25519Legacy);
        break;
    case KeyType::ed25519: native("ED25519", PublicKeyAlgorithm::ed25519); break;
    case KeyType::x25519: native("X25519", PublicKeyAlgorithm::x25519); break;
    case KeyType::ed448: native("ED448", PublicKeyAlgorithm::ed448); break;
    case KeyType::x448: native("X448", PublicKeyAlgorithm::x448); break;
    case KeyType::ecdsaP256: nist(PublicKeyAlgorithm::ecdsa); break;
    case KeyType::ecdhP256: nist(PublicKeyAlgorithm::ecdh); break;
    }
    key.secretFields = secretFieldsFrom(key.algorithm, secrets);
    return key;
}

} // namespace openpgp
