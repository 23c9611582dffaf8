#pragma once

#include <memory>

#include <openssl/evp.h>

#include "openpgp/Algorithms.h"
#include "openpgp/KeyPacket.h"

namespace openpgp {

struct EvpKeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyDeleter>;

// The key as an OpenSSL key, public only or with its available secret.
// Error(unsupported) for algorithms and curves OpenSSL is not asked to handle.
EvpKey toEvpKey(const KeyPacket& key, bool withSecret);

// The OpenSSL digest for an OpenPGP hash; Error(unsupported) otherwise.
const EVP_MD* evpDigest(HashAlgorithm algorithm);

// Legacy Curve25519 forms: the point prefix and the byte order of secrets.
inline constexpr std::uint8_t nativePointPrefix = 0x40;

} // namespace openpgp
