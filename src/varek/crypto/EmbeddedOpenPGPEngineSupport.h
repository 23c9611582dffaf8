#pragma once
// Pieces the embedded engine's operation files share; not for other callers.

#include "varek/crypto/EmbeddedOpenPGPEngine.h"
#include "varek/crypto/OpenPGPEngineError.h"
#include "varek/foundation/Base64.h"

#include <openssl/crypto.h>

namespace varek::crypto::engine {

using Bytes = OpenPGPKeyVault::Bytes;

inline std::string_view view(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }
inline std::string base64(std::string_view bytes) { return foundation::base64Encoded(bytes); }
inline std::string base64(const Bytes& bytes) { return foundation::base64Encoded(view(bytes)); }

// Strict: any character outside the alphabet, white space included, is nothing.
inline std::optional<Bytes> decodedBytes(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    auto decoded = foundation::base64Decoded(*text);
    if (!decoded) {
        return std::nullopt;
    }
    Bytes bytes(decoded->begin(), decoded->end());
    OPENSSL_cleanse(decoded->data(), decoded->size());
    return bytes;
}

inline void wipe(std::string& text) { OPENSSL_cleanse(text.data(), text.size()); }
inline void wipe(Bytes& bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }
inline void wipe(std::optional<std::string>& text) {
    if (text) wipe(*text);
}
inline void wipe(std::optional<Bytes>& bytes) {
    if (bytes) wipe(*bytes);
}

// Wipes a secret when the scope ends, whichever way it ends.
template <typename Secret>
struct WipedOnExit {
    Secret& secret;
    ~WipedOnExit() { wipe(secret); }
};
template <typename Secret>
WipedOnExit(Secret&) -> WipedOnExit<Secret>;

// The secret fields of a request, wiped once the bridge has answered.
inline void wipeSecrets(EmbeddedOpenPGPBridge::Request& request) {
    wipe(request.signerKey);
    wipe(request.signerPassphrase);
    wipe(request.newPassphrase);
    for (auto* list : {&request.privateKeys, &request.passphrases}) {
        if (*list) {
            for (auto& entry : **list) wipe(entry);
        }
    }
}

} // namespace varek::crypto::engine

namespace varek::crypto {

// A key's private part and stored passphrase, wiped when it goes.
struct EmbeddedOpenPGPEngine::KeyMaterial {
    engine::Bytes privateKey;
    std::optional<engine::Bytes> passphrase;
    std::string fingerprint; // as stored in the record

    KeyMaterial() = default;
    KeyMaterial(KeyMaterial&&) = default;
    KeyMaterial& operator=(KeyMaterial&&) = default;
    ~KeyMaterial() {
        engine::wipe(privateKey);
        engine::wipe(passphrase);
    }
};

// Callers pass lambdas that capture by reference: the calling coroutine's
// frame keeps every argument alive until the worker is done, and this
// compiler mishandles by-value captures of temporaries in co_await.
template <typename Function>
auto EmbeddedOpenPGPEngine::onEngine(Function function) -> asio::awaitable<std::invoke_result_t<Function&>> {
    return worker_.run(std::move(function));
}

} // namespace varek::crypto
