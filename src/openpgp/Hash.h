#pragma once

#include <memory>

#include "openpgp/Algorithms.h"
#include "openpgp/SecureBuffer.h"

namespace openpgp {

// An incremental digest over OpenSSL's EVP.
class Hash {
public:
    explicit Hash(HashAlgorithm algorithm);
    ~Hash();
    Hash(Hash&&) noexcept;
    Hash& operator=(Hash&&) noexcept;
    Hash(const Hash& other);

    void update(ByteView data);
    void update(std::uint8_t byte);
    Bytes finish();
    HashAlgorithm algorithm() const noexcept { return algorithm_; }

    static Bytes digest(HashAlgorithm algorithm, ByteView data);

private:
    struct Context;
    HashAlgorithm algorithm_;
    std::unique_ptr<Context> context_;
};

} // namespace openpgp
