#pragma once
// The contract behind which all OpenPGP work is done. The embedded engine and
// the GnuPG connector engine implement it; the PGP service picks one by the
// key source of the key concerned.
//
// A key is named by its fingerprint as hexadecimal text. Byte arguments and
// results are byte strings: OpenPGP packets or the UTF-8 bytes of armored
// text, passphrases as their bytes. Every operation from listKeys on may
// throw OpenPGPEngineError, an error of a layer under the engine, or a
// CancellationError; status() never throws.

#include "varek/crypto/OpenPGPEngineTypes.h"
#include "varek/foundation/Async.h"

#include <optional>
#include <string>
#include <vector>

namespace varek::crypto {

class OpenPGPEngine {
public:
    virtual ~OpenPGPEngine() = default;

    virtual OpenPGPKeySource source() const = 0;
    virtual OpenPGPEngineCapabilities capabilities() const = 0;

    virtual asio::awaitable<OpenPGPEngineStatus> status() = 0;
    virtual asio::awaitable<std::vector<GPGKeyInfo>> listKeys() = 0;
    virtual asio::awaitable<std::optional<GPGKeyInfo>> findKey(std::string fingerprint) = 0;
    virtual asio::awaitable<std::string> importKey(std::string keyData, std::optional<std::string> passphrase,
                                                   KeyValidity ownerTrust) = 0;
    // `lifetimeSeconds` absent: the key never expires.
    virtual asio::awaitable<std::string> generateKey(std::string name, std::string email, std::string passphrase,
                                                     std::optional<double> lifetimeSeconds) = 0;
    virtual asio::awaitable<std::string> exportPublicKey(std::string fingerprint) = 0;
    virtual asio::awaitable<std::string> exportPrivateKeyBackup(std::string fingerprint);
    virtual asio::awaitable<void> deleteKey(std::string fingerprint) = 0;
    virtual asio::awaitable<void> setOwnerTrust(KeyValidity ownerTrust, std::string fingerprint) = 0;
    virtual asio::awaitable<std::string>
    generateRevocationCertificate(std::string fingerprint, OpenPGPRevocationReason reason, std::string description);
    virtual asio::awaitable<GPGKeyInfo> applyRevocationCertificate(std::string certificate,
                                                                   std::string fingerprint) = 0;
    virtual asio::awaitable<GPGKeyInfo> revokeKey(std::string fingerprint, OpenPGPRevocationReason reason,
                                                  std::string description);
    // `newExpiration` absent: the key no longer expires.
    virtual asio::awaitable<GPGKeyInfo> changeExpiration(std::string fingerprint,
                                                         std::optional<OpenPGPDate> newExpiration) = 0;
    virtual asio::awaitable<GPGKeyInfo> rotateSubkey(std::string fingerprint, OpenPGPSubkeyKind kind,
                                                     std::optional<double> lifetimeSeconds);
    virtual asio::awaitable<GPGKeyInfo> addUserID(std::string fingerprint, std::string name, std::string email) = 0;
    virtual asio::awaitable<GPGKeyInfo> revokeUserID(std::string fingerprint, std::string userID,
                                                     std::string reason) = 0;
    virtual asio::awaitable<GPGKeyInfo> changePassphrase(std::string fingerprint, std::string newPassphrase) = 0;
    virtual asio::awaitable<std::string> encrypt(std::string data, std::vector<std::string> recipientFingerprints,
                                                 std::optional<std::string> signerFingerprint, bool armor,
                                                 bool textMode) = 0;
    virtual asio::awaitable<OpenPGPDecryptionOutcome> decrypt(std::string data) = 0;
    virtual asio::awaitable<std::string> sign(std::string data, std::string signerFingerprint,
                                              OpenPGPSignatureKind kind, bool armor, bool textMode) = 0;
    virtual asio::awaitable<OpenPGPVerificationOutcome> verify(std::string data,
                                                               std::optional<std::string> detachedSignature,
                                                               OpenPGPSignatureKind kind, bool textMode) = 0;
};

} // namespace varek::crypto
