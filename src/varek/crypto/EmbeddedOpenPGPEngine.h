#pragma once
// The OpenPGP engine that works inside the application: keys live in the
// sealed key vault, every computation goes through the linked bridge, one
// JSON request per step.
//
// Every operation runs on the engine's own single worker, so one engine has
// at most one bridge call in flight and the main thread never blocks on the
// bridge, the index file or the keychain. Results come back on the caller's
// executor. Private keys and passphrases handed to the bridge are wiped from
// the engine's memory after each call.

#include "varek/crypto/EmbeddedOpenPGPBridge.h"
#include "varek/crypto/OpenPGPEngine.h"
#include "varek/crypto/OpenPGPKeyVault.h"
#include "varek/foundation/BlockingPool.h"

#include <functional>
#include <memory>

namespace varek::crypto {

class EmbeddedOpenPGPEngine final : public OpenPGPEngine {
public:
    static constexpr const char* statusName = "Varek OpenPGP";
    static constexpr const char* statusDetail = "Bundle-contained RFC 4880 engine";
    static constexpr const char* manualImportSource = "Manual import";
    static constexpr std::size_t minimumPassphraseBytes = 12;
    static constexpr std::size_t maximumPassphraseBytes = 16384;
    static constexpr std::size_t batchSize = 256;

    using Bridge = std::function<EmbeddedOpenPGPBridge::Response(const EmbeddedOpenPGPBridge::Request&)>;

    // `bridge` defaults to the linked bridge; tests may wrap it.
    explicit EmbeddedOpenPGPEngine(OpenPGPKeyVault& vault, Bridge bridge = {});
    static EmbeddedOpenPGPEngine& shared();

    OpenPGPKeySource source() const override { return OpenPGPKeySource::embeddedVault; }
    OpenPGPEngineCapabilities capabilities() const override;

    asio::awaitable<OpenPGPEngineStatus> status() override;
    asio::awaitable<std::vector<GPGKeyInfo>> listKeys() override;
    asio::awaitable<std::optional<GPGKeyInfo>> findKey(std::string fingerprint) override;
    asio::awaitable<std::string> importKey(std::string keyData, std::optional<std::string> passphrase,
                                           KeyValidity ownerTrust) override;
    asio::awaitable<std::string> generateKey(std::string name, std::string email, std::string passphrase,
                                             std::optional<double> lifetimeSeconds) override;
    asio::awaitable<std::string> exportPublicKey(std::string fingerprint) override;
    asio::awaitable<std::string> exportPrivateKeyBackup(std::string fingerprint) override;
    asio::awaitable<void> deleteKey(std::string fingerprint) override;
    asio::awaitable<void> setOwnerTrust(KeyValidity ownerTrust, std::string fingerprint) override;
    asio::awaitable<std::string> generateRevocationCertificate(std::string fingerprint, OpenPGPRevocationReason reason,
                                                               std::string description) override;
    asio::awaitable<GPGKeyInfo> applyRevocationCertificate(std::string certificate, std::string fingerprint) override;
    asio::awaitable<GPGKeyInfo> revokeKey(std::string fingerprint, OpenPGPRevocationReason reason,
                                          std::string description) override;
    asio::awaitable<GPGKeyInfo> changeExpiration(std::string fingerprint,
                                                 std::optional<OpenPGPDate> newExpiration) override;
    asio::awaitable<GPGKeyInfo> rotateSubkey(std::string fingerprint, OpenPGPSubkeyKind kind,
                                             std::optional<double> lifetimeSeconds) override;
    asio::awaitable<GPGKeyInfo> addUserID(std::string fingerprint, std::string name, std::string email) override;
    asio::awaitable<GPGKeyInfo> revokeUserID(std::string fingerprint, std::string userID, std::string reason) override;
    asio::awaitable<GPGKeyInfo> changePassphrase(std::string fingerprint, std::string newPassphrase) override;
    asio::awaitable<std::string> encrypt(std::string data, std::vector<std::string> recipientFingerprints,
                                         std::optional<std::string> signerFingerprint, bool armor,
                                         bool textMode) override;
    asio::awaitable<OpenPGPDecryptionOutcome> decrypt(std::string data) override;
    asio::awaitable<std::string> sign(std::string data, std::string signerFingerprint, OpenPGPSignatureKind kind,
                                      bool armor, bool textMode) override;
    asio::awaitable<OpenPGPVerificationOutcome> verify(std::string data, std::optional<std::string> detachedSignature,
                                                       OpenPGPSignatureKind kind, bool textMode) override;

    // Stores a public key that arrived with mail or from a directory; a
    // different key block already stored under its fingerprint is refused.
    asio::awaitable<std::string> importPublicKey(std::string keyData, std::string importSource);

    // Key rows.
    static GPGKeyInfo makeKeyInfo(const EmbeddedOpenPGPBridge::KeyMetadata& metadata,
                                  std::optional<bool> hasSecretKeyOverride = std::nullopt,
                                  std::optional<KeyValidity> validity = std::nullopt);
    static GPGKeyInfo keyInfo(const OpenPGPKeyVault::Record& record);

private:
    struct KeyMaterial;
    using RequestStep = std::function<void(EmbeddedOpenPGPBridge::Request&, const OpenPGPKeyVault::Record&)>;

    template <typename Function>
    auto onEngine(Function function) -> asio::awaitable<std::invoke_result_t<Function&>>;

    EmbeddedOpenPGPBridge::Response send(EmbeddedOpenPGPBridge::Request& request);
    OpenPGPKeyVault::Record requireRecord(const std::string& fingerprint);
    KeyMaterial unlockKeyMaterial(const std::string& fingerprint);
    // Fails with privateKeyUnavailable naming the stored fingerprint when the
    // record has no private part or changed since it was read.
    KeyMaterial unlockKeyMaterial(const OpenPGPKeyVault::Record& record);
    GPGKeyInfo mutateKey(const std::string& fingerprint, const std::string& operation,
                         const std::optional<std::string>& replacementPassphrase, const RequestStep& step);

    OpenPGPKeyVault& vault_;
    Bridge bridge_;
    foundation::BlockingPool worker_{1};
};

} // namespace varek::crypto
