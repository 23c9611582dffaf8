// The embedded engine's frame and key operations.

#include "varek/crypto/EmbeddedOpenPGPEngineSupport.h"

#include "ostrel/text/Unicode.h"

#include <cmath>
#include <limits>

namespace varek::crypto {

using namespace engine;
using Request = EmbeddedOpenPGPBridge::Request;
using Response = EmbeddedOpenPGPBridge::Response;

namespace {

struct Inspected {
    EmbeddedOpenPGPBridge::KeyMetadata metadata;
    Bytes publicKey;
    std::optional<Bytes> privateKey;
};

Inspected readKeyResponse(Response& response) {
    if (!response.key) {
        throw OpenPGPEngineError::malformedResponse();
    }
    auto publicKey = decodedBytes(response.publicKey);
    if (!publicKey) {
        throw OpenPGPEngineError::operationFailed("The OpenPGP engine returned invalid public key.");
    }
    Inspected inspected{*response.key, std::move(*publicKey), decodedBytes(response.privateKey)};
    wipe(response.privateKey);
    return inspected;
}

std::int32_t clampedLifetime(double seconds) {
    if (std::isnan(seconds)) {
        return 0;
    }
    const double whole = std::trunc(seconds);
    if (whole <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (whole >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(whole);
}

} // namespace

EmbeddedOpenPGPEngine::EmbeddedOpenPGPEngine(OpenPGPKeyVault& vault, Bridge bridge)
    : vault_(vault), bridge_(bridge ? std::move(bridge) : Bridge([](const Request& request) {
          return EmbeddedOpenPGPBridge::execute(request);
      })) {}

EmbeddedOpenPGPEngine& EmbeddedOpenPGPEngine::shared() {
    static EmbeddedOpenPGPEngine engine(OpenPGPKeyVault::shared());
    return engine;
}

OpenPGPEngineCapabilities EmbeddedOpenPGPEngine::capabilities() const {
    return {1, true, true, true, true, true, true, true, true, true};
}

Response EmbeddedOpenPGPEngine::send(Request& request) {
    struct Wiper {
        Request& request;
        ~Wiper() { wipeSecrets(request); }
    } wiper{request};
    return bridge_(request);
}

OpenPGPKeyVault::Record EmbeddedOpenPGPEngine::requireRecord(const std::string& fingerprint) {
    auto record = vault_.findRecord(fingerprint);
    if (!record) {
        throw OpenPGPEngineError::keyNotFound(fingerprint);
    }
    return std::move(*record);
}

EmbeddedOpenPGPEngine::KeyMaterial EmbeddedOpenPGPEngine::unlockKeyMaterial(const std::string& fingerprint) {
    return unlockKeyMaterial(requireRecord(fingerprint));
}

EmbeddedOpenPGPEngine::KeyMaterial EmbeddedOpenPGPEngine::unlockKeyMaterial(const OpenPGPKeyVault::Record& record) {
    auto material = vault_.privateKeyAndPassphrase(record);
    if (!material) {
        throw OpenPGPEngineError::privateKeyUnavailable(record.metadata.fingerprint);
    }
    KeyMaterial key;
    key.privateKey = std::move(material->privateKey);
    key.passphrase = std::move(material->passphrase);
    key.fingerprint = record.metadata.fingerprint;
    return key;
}

asio::awaitable<OpenPGPEngineStatus> EmbeddedOpenPGPEngine::status() {
    co_return co_await onEngine([&] {
        OpenPGPEngineStatus status{false, statusName, std::nullopt, statusDetail};
        try {
            Request request("version");
            const auto response = send(request);
            status.version = response.version;
            status.isAvailable = response.version.has_value();
        } catch (const std::exception&) {
            // The status reports trouble instead of failing.
        }
        return status;
    });
}

asio::awaitable<std::vector<GPGKeyInfo>> EmbeddedOpenPGPEngine::listKeys() {
    co_return co_await onEngine([&] {
        vault_.restoreSynchronizedKeys();
        std::vector<GPGKeyInfo> rows;
        for (const auto& record : vault_.allRecords()) {
            rows.push_back(keyInfo(record));
        }
        return rows;
    });
}

asio::awaitable<std::optional<GPGKeyInfo>> EmbeddedOpenPGPEngine::findKey(std::string fingerprint) {
    co_return co_await onEngine([&]() -> std::optional<GPGKeyInfo> {
        const auto record = vault_.findRecord(fingerprint);
        if (!record) {
            return std::nullopt;
        }
        return keyInfo(*record);
    });
}

asio::awaitable<std::string> EmbeddedOpenPGPEngine::importKey(std::string keyData,
                                                              std::optional<std::string> passphrase,
                                                              KeyValidity ownerTrust) {
    co_return co_await onEngine([&]() {
        const WipedOnExit wiper{passphrase};
        Request inspect("inspect");
        inspect.keys = std::vector<std::string>{base64(keyData)};
        auto response = send(inspect);
        auto key = readKeyResponse(response);
        const WipedOnExit keyWiper{key.privateKey};
        if (key.metadata.isLocked) {
            if (!key.privateKey || !passphrase || passphrase->empty()) {
                throw OpenPGPEngineError::operationFailed(
                    "This private key is locked. Enter its passphrase before importing it.");
            }
            Request validate("validatePrivateKey");
            validate.signerKey = base64(*key.privateKey);
            validate.signerPassphrase = base64(*passphrase);
            send(validate);
        }
        std::optional<Bytes> passphraseBytes;
        if (passphrase) {
            passphraseBytes = bytesOf(*passphrase);
        }
        const WipedOnExit passphraseWiper{passphraseBytes};
        vault_.storeRecord(key.metadata, key.publicKey, key.privateKey, passphraseBytes,
                           static_cast<std::int64_t>(ownerTrust), manualImportSource, false, false, std::nullopt);
        return key.metadata.fingerprint;
    });
}

asio::awaitable<std::string> EmbeddedOpenPGPEngine::importPublicKey(std::string keyData, std::string importSource) {
    co_return co_await onEngine([&] {
        Request inspect("inspect");
        inspect.keys = std::vector<std::string>{base64(keyData)};
        auto response = send(inspect);
        auto key = readKeyResponse(response);
        wipe(key.privateKey);
        const auto stored =
            vault_.storeRecord(key.metadata, key.publicKey, std::nullopt, std::nullopt,
                               static_cast<std::int64_t>(KeyValidity::unknown), importSource, false, true, std::nullopt);
        if (stored.publicKey != key.publicKey) {
            throw OpenPGPEngineError::operationFailed(
                "A different version of this OpenPGP key is already stored. Review and import the update manually.");
        }
        return key.metadata.fingerprint;
    });
}

asio::awaitable<std::string> EmbeddedOpenPGPEngine::generateKey(std::string name, std::string email,
                                                                std::string passphrase,
                                                                std::optional<double> lifetimeSeconds) {
    if (passphrase.size() < minimumPassphraseBytes) {
        wipe(passphrase);
        throw OpenPGPEngineError::operationFailed("Use an OpenPGP passphrase of at least 12 characters.");
    }
    co_return co_await onEngine([&]() {
        auto passphraseBytes = bytesOf(passphrase);
        wipe(passphrase);
        const WipedOnExit wiper{passphraseBytes};
        Request generate("generate");
        generate.name = name;
        generate.email = email;
        generate.signerPassphrase = base64(passphraseBytes);
        if (lifetimeSeconds) {
            generate.lifetimeSeconds = clampedLifetime(*lifetimeSeconds);
        }
        auto response = send(generate);
        auto key = readKeyResponse(response);
        const WipedOnExit keyWiper{key.privateKey};
        if (!key.privateKey) {
            throw OpenPGPEngineError::operationFailed("The OpenPGP engine returned invalid private key.");
        }
        vault_.storeRecord(key.metadata, key.publicKey, key.privateKey, passphraseBytes,
                           static_cast<std::int64_t>(KeyValidity::ultimate), OpenPGPKeyVault::generatedSource, true,
                           false, std::nullopt);
        return key.metadata.fingerprint;
    });
}

asio::awaitable<std::string> EmbeddedOpenPGPEngine::exportPublicKey(std::string fingerprint) {
    co_return co_await onEngine([&] {
        const auto record = vault_.findRecord(fingerprint);
        if (!record) {
            throw OpenPGPEngineError::keyNotFound(fingerprint);
        }
        std::string text(view(record->publicKey));
        if (!ostrel::text::isValidUTF8(text)) {
            throw OpenPGPEngineError::keyNotFound(fingerprint);
        }
        return text;
    });
}

asio::awaitable<std::string> EmbeddedOpenPGPEngine::exportPrivateKeyBackup(std::string fingerprint) {
    co_return co_await onEngine([&] {
        const auto record = requireRecord(fingerprint);
        auto material = vault_.privateKeyAndPassphrase(record);
        if (!material) {
            throw OpenPGPEngineError::privateKeyUnavailable(fingerprint);
        }
        wipe(material->passphrase);
        std::string exported(view(material->privateKey));
        wipe(material->privateKey);
        return exported;
    });
}

asio::awaitable<void> EmbeddedOpenPGPEngine::deleteKey(std::string fingerprint) {
    co_await onEngine([&] { vault_.deleteRecord(fingerprint); });
}

asio::awaitable<void> EmbeddedOpenPGPEngine::setOwnerTrust(KeyValidity ownerTrust, std::string fingerprint) {
    co_await onEngine([&] {
        vault_.setTrust(static_cast<std::int64_t>(ownerTrust), fingerprint);
    });
}

asio::awaitable<std::string> EmbeddedOpenPGPEngine::generateRevocationCertificate(std::string fingerprint,
                                                                                  OpenPGPRevocationReason reason,
                                                                                  std::string description) {
    co_return co_await onEngine([&] {
        auto key = unlockKeyMaterial(fingerprint);
        Request request("generateRevocationCertificate");
        request.signerKey = base64(key.privateKey);
        if (key.passphrase) {
            request.signerPassphrase = base64(*key.passphrase);
        }
        request.reason = description;
        request.reasonCode = static_cast<std::int64_t>(reason);
        const auto response = send(request);
        const auto certificate = decodedBytes(response.data);
        if (!certificate) {
            throw OpenPGPEngineError::operationFailed("The OpenPGP engine returned invalid revocation certificate.");
        }
        return std::string(view(*certificate));
    });
}

} // namespace varek::crypto
