// The embedded engine's key changes: one pipeline that unlocks the key,
// lets the bridge change it, checks the result through two more bridge
// calls and writes it back only if nobody changed the key meanwhile.

#include "varek/crypto/EmbeddedOpenPGPEngineSupport.h"

#include <cctype>
#include <cmath>

namespace varek::crypto {

using namespace engine;
using Request = EmbeddedOpenPGPBridge::Request;

namespace {

constexpr std::size_t maximumCertificateBytes = 16777216;
constexpr double maximumLifetimeSeconds = 2147483647.0;

// Stricter than the vault's identifier form: spaces and case may differ,
// any other separator may not.
std::string comparisonForm(std::string_view fingerprint) {
    const auto isEdgeSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!fingerprint.empty() && isEdgeSpace(fingerprint.front())) fingerprint.remove_prefix(1);
    while (!fingerprint.empty() && isEdgeSpace(fingerprint.back())) fingerprint.remove_suffix(1);
    std::string form;
    for (const char c : fingerprint) {
        if (c != ' ') form.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return form;
}

void requireSameKey(const std::optional<EmbeddedOpenPGPBridge::KeyMetadata>& key, const std::string& fingerprint) {
    if (!key || comparisonForm(key->fingerprint) != comparisonForm(fingerprint)) {
        throw OpenPGPEngineError::malformedResponse();
    }
}

std::int32_t lifetime(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > maximumLifetimeSeconds) {
        throw OpenPGPEngineError::operationFailed("The OpenPGP lifetime is outside the supported range.");
    }
    return static_cast<std::int32_t>(std::floor(seconds));
}

} // namespace

GPGKeyInfo EmbeddedOpenPGPEngine::mutateKey(const std::string& fingerprint, const std::string& operation,
                                            const std::optional<std::string>& replacementPassphrase,
                                            const RequestStep& step) {
    const auto record = requireRecord(fingerprint);
    if (!record.sealedPrivateKey) {
        throw OpenPGPEngineError::privateKeyUnavailable(fingerprint);
    }
    const auto key = unlockKeyMaterial(record);

    Request change(operation);
    change.signerKey = base64(key.privateKey);
    if (key.passphrase) {
        change.signerPassphrase = base64(*key.passphrase);
    }
    step(change, record);
    auto response = send(change);
    requireSameKey(response.key, record.metadata.fingerprint);
    const auto publicKey = decodedBytes(response.publicKey);
    if (!publicKey) {
        throw OpenPGPEngineError::operationFailed("The OpenPGP engine returned invalid updated public key.");
    }
    KeyMaterial changed;
    auto newPrivateKey = decodedBytes(response.privateKey);
    wipe(response.privateKey);
    if (!newPrivateKey) {
        throw OpenPGPEngineError::operationFailed("The OpenPGP engine returned invalid updated private key.");
    }
    changed.privateKey = std::move(*newPrivateKey);
    changed.passphrase = replacementPassphrase ? std::optional(bytesOf(*replacementPassphrase)) : key.passphrase;

    Request validate("validatePrivateKey");
    validate.signerKey = base64(changed.privateKey);
    if (changed.passphrase) {
        validate.signerPassphrase = base64(*changed.passphrase);
    }
    send(validate);

    Request inspect("inspect");
    inspect.keys = std::vector<std::string>{base64(*publicKey)};
    const auto inspected = send(inspect);
    requireSameKey(inspected.key, record.metadata.fingerprint);

    const auto stored = vault_.storeRecord(*inspected.key, *publicKey, changed.privateKey, changed.passphrase,
                                           static_cast<std::int64_t>(record.trust()), record.importedFrom,
                                           record.isGeneratedByVarek(), false, record);
    return keyInfo(stored);
}

asio::awaitable<GPGKeyInfo> EmbeddedOpenPGPEngine::applyRevocationCertificate(std::string certificate,
                                                                              std::string fingerprint) {
    if (certificate.empty() || certificate.size() > maximumCertificateBytes) {
        throw OpenPGPEngineError::operationFailed(
            "The OpenPGP revocation certificate is empty or exceeds the size limit.");
    }
    co_return co_await onEngine([&] {
        return mutateKey(fingerprint, "applyRevocationCertificate", std::nullopt,
                         [&](Request& request, const auto&) { request.data = base64(certificate); });
    });
}

asio::awaitable<GPGKeyInfo> EmbeddedOpenPGPEngine::revokeKey(std::string fingerprint, OpenPGPRevocationReason reason,
                                                             std::string description) {
    co_return co_await onEngine([&] {
        return mutateKey(fingerprint, "revokeKey", std::nullopt, [&](Request& request, const auto&) {
            request.reasonCode = static_cast<std::int64_t>(reason);
            request.reason = description;
        });
    });
}

asio::awaitable<GPGKeyInfo> EmbeddedOpenPGPEngine::changeExpiration(std::string fingerprint,
                                                                    std::optional<OpenPGPDate> newExpiration) {
    co_return co_await onEngine([&] {
        return mutateKey(fingerprint, "extendExpiration", std::nullopt,
                         [&](Request& request, const OpenPGPKeyVault::Record& record) {
                             if (!newExpiration) {
                                 request.lifetimeSeconds = 0;
                                 return;
                             }
                             const auto now = std::chrono::system_clock::now();
                             if (!(*newExpiration > now)) {
                                 throw OpenPGPEngineError::operationFailed(
                                     "The new OpenPGP expiration must be in the future.");
                             }
                             const auto seconds = newExpiration->time_since_epoch().count() -
                                                  static_cast<double>(record.metadata.createdAt);
                             request.lifetimeSeconds = lifetime(seconds);
                         });
    });
}

asio::awaitable<GPGKeyInfo> EmbeddedOpenPGPEngine::rotateSubkey(std::string fingerprint, OpenPGPSubkeyKind kind,
                                                                std::optional<double> lifetimeSeconds) {
    co_return co_await onEngine([&] {
        return mutateKey(fingerprint, "rotateSubkey", std::nullopt, [&](Request& request, const auto&) {
            request.subkeyKind = std::string(openPGPSubkeyKindText(kind));
            request.lifetimeSeconds = lifetimeSeconds ? lifetime(*lifetimeSeconds) : 0;
        });
    });
}

asio::awaitable<GPGKeyInfo> EmbeddedOpenPGPEngine::addUserID(std::string fingerprint, std::string name,
                                                             std::string email) {
    co_return co_await onEngine([&] {
        return mutateKey(fingerprint, "addUserID", std::nullopt, [&](Request& request, const auto&) {
            request.name = name;
            request.email = email;
        });
    });
}

asio::awaitable<GPGKeyInfo> EmbeddedOpenPGPEngine::revokeUserID(std::string fingerprint, std::string userID,
                                                                std::string reason) {
    co_return co_await onEngine([&] {
        return mutateKey(fingerprint, "revokeUserID", std::nullopt, [&](Request& request, const auto&) {
            request.userID = userID;
            request.reason = reason;
        });
    });
}

asio::awaitable<GPGKeyInfo> EmbeddedOpenPGPEngine::changePassphrase(std::string fingerprint,
                                                                    std::string newPassphrase) {
    if (newPassphrase.size() < minimumPassphraseBytes || newPassphrase.size() > maximumPassphraseBytes) {
        wipe(newPassphrase);
        throw OpenPGPEngineError::operationFailed("Use an OpenPGP passphrase of at least 12 characters.");
    }
    co_return co_await onEngine([&]() {
        const WipedOnExit wiper{newPassphrase};
        return mutateKey(fingerprint, "changePassphrase", newPassphrase,
                         [&](Request& request, const auto&) { request.newPassphrase = base64(newPassphrase); });
    });
}

} // namespace varek::crypto
