#pragma once

#include "openpgp/Error.h"
#include "openpgp/KeyPacket.h"
#include "openpgp/PublicKeyCrypto.h"
#include "openpgp/SecureBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace openpgp::test {

inline std::uint32_t now() { return static_cast<std::uint32_t>(std::time(nullptr)); }

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string fixture(std::string_view name) {
    return readText(std::filesystem::path(VAREK_SOURCE_DIR) / "tests/openpgp/data" / name);
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// The unlocked secret belongs to the public key: the byte order of each
// stored form (legacy Curve25519 secrets are reversed) is read right.
inline bool secretMatchesPublic(const KeyPacket& key) {
    EvpKey pkey = toEvpKey(key, true);
    std::size_t size = 0;
    if (EVP_PKEY_get_raw_public_key(pkey.get(), nullptr, &size) == 1) {
        Bytes derived(size);
        EVP_PKEY_get_raw_public_key(pkey.get(), derived.data(), &size);
        Bytes stored = key.publicFields.at(0);
        if (stored.size() == size + 1 && stored[0] == nativePointPrefix) {
            stored.erase(stored.begin());
        }
        return derived == stored;
    }
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(pkey.get(), nullptr);
    bool matches = context != nullptr && EVP_PKEY_pairwise_check(context) == 1;
    EVP_PKEY_CTX_free(context);
    return matches;
}

// The code of the Error a call throws; a call that throws nothing fails the test.
ErrorCode codeOf(auto&& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.code();
    }
    ADD_FAILURE() << "no error";
    return ErrorCode::invalidArgument;
}

} // namespace openpgp::test
