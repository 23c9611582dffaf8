// The embedded engine's message operations. Decryption and verification do
// not know which stored key they need: they offer every usable key of the
// vault, in batches the bridge accepts, and keep the best answer.

#include "varek/crypto/EmbeddedOpenPGPEngineSupport.h"
#include "varek/foundation/CancellationError.h"

#include "openpgp/Armor.h"
#include "openpgp/Message.h"

namespace varek::crypto {

using namespace engine;
using Request = EmbeddedOpenPGPBridge::Request;
using Response = EmbeddedOpenPGPBridge::Response;

namespace {

using CancellationCheck = std::function<bool()>;

std::vector<std::vector<std::string>> batches(const std::vector<std::string>& entries, std::size_t size) {
    std::vector<std::vector<std::string>> cut;
    for (std::size_t start = 0; start < entries.size(); start += size) {
        cut.emplace_back(entries.begin() + static_cast<std::ptrdiff_t>(start),
                         entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), start + size)));
    }
    return cut;
}

template <typename Outcome>
void mapSignature(Outcome& outcome, const Response& response) {
    outcome.wasSigned = response.wasSigned.value_or(false);
    outcome.signatureValid = response.signatureValid.value_or(false);
    outcome.signerKeyID = response.signerKeyID;
    if (response.signatureDate) {
        outcome.signatureDate = OpenPGPDate(std::chrono::seconds(*response.signatureDate));
    }
    outcome.signatureState = response.signatureState
                                 ? openPGPEngineSignatureStateFromText(*response.signatureState)
                                       .value_or(OpenPGPEngineSignatureState::error)
                                 : OpenPGPEngineSignatureState::error;
}

void keepBest(std::optional<Response>& best, Response&& response) {
    if (!best || response.signatureValid.value_or(false)) {
        best = std::move(response);
    }
}

// Captured on the caller's side; the engine's worker checks it between
// bridge requests, since a request handed to the bridge runs to its end.
asio::awaitable<CancellationCheck> cancellationCheck() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return [state]() mutable { return state.cancelled() != asio::cancellation_type::none; };
}

// The signed content of a cleartext or inline message, read without any key:
// an empty vault can verify nothing, but the reader still gets the text.
std::optional<std::string> unverifiedContent(const std::string& data, OpenPGPSignatureKind kind, bool textMode) {
    try {
        if (kind == OpenPGPSignatureKind::cleartext) {
            const auto message = openpgp::parseCleartext(openpgp::view(data));
            return std::string(reinterpret_cast<const char*>(message.text.data()), message.text.size());
        }
        if (kind == OpenPGPSignatureKind::inline_) {
            openpgp::SecureBuffer buffer(openpgp::view(data));
            if (openpgp::looksArmored(buffer.view())) {
                buffer = openpgp::dearmor(buffer.view()).data;
            }
            const std::vector<openpgp::Key> noKeys;
            openpgp::ReadOptions options;
            options.verificationKeys = &noKeys;
            const auto content = openpgp::readMessage(buffer, options);
            std::string text(reinterpret_cast<const char*>(content.data.data()), content.data.size());
            if (textMode) {
                for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
                    text.erase(at, 1);
                }
            }
            return text;
        }
    } catch (const std::exception&) {
        // Unreadable: the outcome carries no content, as for a detached signature.
    }
    return std::nullopt;
}

} // namespace

asio::awaitable<std::string> EmbeddedOpenPGPEngine::encrypt(std::string data,
                                                            std::vector<std::string> recipientFingerprints,
                                                            std::optional<std::string> signerFingerprint, bool armor,
                                                            bool textMode) {
    co_return co_await onEngine([&] {
        Request request("encrypt");
        request.keys = std::vector<std::string>{};
        for (const auto& fingerprint : recipientFingerprints) {
            request.keys->push_back(base64(requireRecord(fingerprint).publicKey));
        }
        if (signerFingerprint) {
            const auto signer = unlockKeyMaterial(*signerFingerprint);
            request.signerKey = base64(signer.privateKey);
            if (signer.passphrase) {
                request.signerPassphrase = base64(*signer.passphrase);
            }
        }
        request.data = base64(data);
        request.armor = armor;
        request.textMode = textMode;
        const auto encrypted = decodedBytes(send(request).data);
        if (!encrypted) {
            throw OpenPGPEngineError::operationFailed("The OpenPGP engine returned invalid encrypted data.");
        }
        return std::string(view(*encrypted));
    });
}

asio::awaitable<std::string> EmbeddedOpenPGPEngine::sign(std::string data, std::string signerFingerprint,
                                                         OpenPGPSignatureKind kind, bool armor, bool textMode) {
    co_return co_await onEngine([&] {
        const auto signer = unlockKeyMaterial(signerFingerprint);
        Request request("sign");
        request.data = base64(data);
        request.signerKey = base64(signer.privateKey);
        if (signer.passphrase) {
            request.signerPassphrase = base64(*signer.passphrase);
        }
        request.signatureKind = std::string(openPGPSignatureKindText(kind));
        request.armor = armor;
        request.textMode = textMode;
        const auto signature = decodedBytes(send(request).data);
        if (!signature) {
            throw OpenPGPEngineError::operationFailed("The OpenPGP engine returned invalid signature.");
        }
        return std::string(view(*signature));
    });
}

asio::awaitable<OpenPGPDecryptionOutcome> EmbeddedOpenPGPEngine::decrypt(std::string data) {
    auto cancelled = co_await cancellationCheck();
    co_return co_await onEngine([&] {
        vault_.restoreSynchronizedKeys();
        const auto records = vault_.allRecords();
        std::vector<std::string> privateKeys;
        std::vector<std::string> passphrases;
        std::vector<std::string> publicKeys;
        struct Wiper {
            std::vector<std::string>& a;
            std::vector<std::string>& b;
            ~Wiper() {
                for (auto& entry : a) wipe(entry);
                for (auto& entry : b) wipe(entry);
            }
        } wiper{privateKeys, passphrases};
        for (const auto& record : records) {
            publicKeys.push_back(base64(record.publicKey));
            if (!record.sealedPrivateKey) {
                continue;
            }
            std::optional<OpenPGPKeyVault::PrivateMaterial> material;
            try {
                material = vault_.privateKeyAndPassphrase(record);
            } catch (const std::exception&) {
                // One key whose seal does not open must not keep the others
                // from decrypting the message.
                continue;
            }
            if (!material || (record.metadata.isLocked && !material->passphrase)) {
                if (material) wipe(material->privateKey);
                continue;
            }
            privateKeys.push_back(base64(material->privateKey));
            passphrases.push_back(material->passphrase ? base64(*material->passphrase) : std::string());
            wipe(material->privateKey);
            wipe(material->passphrase);
        }
        if (privateKeys.empty()) {
            throw OpenPGPEngineError::privateKeyUnavailable("embedded vault");
        }
        const auto privateBatches = batches(privateKeys, batchSize);
        const auto passphraseBatches = batches(passphrases, batchSize);
        const auto publicBatches = batches(publicKeys, batchSize);
        std::optional<Response> best;
        std::exception_ptr lastFailure;
        for (std::size_t p = 0; p < privateBatches.size() && !best; ++p) {
            for (const auto& publicBatch : publicBatches) {
                if (cancelled()) {
                    throw foundation::CancellationError();
                }
                Request request("decrypt");
                request.data = base64(data);
                request.privateKeys = privateBatches[p];
                request.passphrases = passphraseBatches[p];
                request.keys = publicBatch;
                Response response;
                try {
                    response = send(request);
                } catch (const std::exception&) {
                    lastFailure = std::current_exception();
                    break;
                }
                const bool searchSigner =
                    response.wasSigned.value_or(false) && !response.signatureValid.value_or(false);
                keepBest(best, std::move(response));
                if (!searchSigner) {
                    break;
                }
            }
        }
        if (!best) {
            std::rethrow_exception(lastFailure);
        }
        auto plain = decodedBytes(best->data);
        if (!plain) {
            throw OpenPGPEngineError::operationFailed("The OpenPGP engine returned invalid decrypted data.");
        }
        OpenPGPDecryptionOutcome outcome;
        outcome.data.assign(view(*plain));
        wipe(*plain);
        mapSignature(outcome, *best);
        return outcome;
    });
}

asio::awaitable<OpenPGPVerificationOutcome> EmbeddedOpenPGPEngine::verify(std::string data,
                                                                          std::optional<std::string> detachedSignature,
                                                                          OpenPGPSignatureKind kind, bool textMode) {
    auto cancelled = co_await cancellationCheck();
    co_return co_await onEngine([&] {
        vault_.restoreSynchronizedKeys();
        const auto records = vault_.allRecords();
        OpenPGPVerificationOutcome outcome;
        if (records.empty()) {
            outcome.data = unverifiedContent(data, kind, textMode);
            outcome.wasSigned = true;
            outcome.signatureState = OpenPGPEngineSignatureState::invalid;
            return outcome;
        }
        std::vector<std::string> publicKeys;
        for (const auto& record : records) {
            publicKeys.push_back(base64(record.publicKey));
        }
        std::optional<Response> best;
        std::exception_ptr lastFailure;
        for (const auto& batch : batches(publicKeys, batchSize)) {
            if (cancelled()) {
                throw foundation::CancellationError();
            }
            Request request("verify");
            request.data = base64(data);
            if (detachedSignature) {
                request.signature = base64(*detachedSignature);
            }
            request.signatureKind = std::string(openPGPSignatureKindText(kind));
            request.textMode = textMode;
            request.keys = batch;
            try {
                auto response = send(request);
                const bool verified = response.signatureValid.value_or(false);
                keepBest(best, std::move(response));
                if (verified) {
                    break;
                }
            } catch (const std::exception&) {
                lastFailure = std::current_exception();
            }
        }
        if (!best) {
            if (lastFailure) {
                std::rethrow_exception(lastFailure);
            }
            throw OpenPGPEngineError::malformedResponse();
        }
        if (best->data) {
            const auto content = decodedBytes(best->data);
            if (!content) {
                throw OpenPGPEngineError::operationFailed("The OpenPGP engine returned invalid verified content.");
            }
            outcome.data = std::string(view(*content));
        }
        mapSignature(outcome, *best);
        return outcome;
    });
}

} // namespace varek::crypto
