#include "varek/crypto/OpenPGPEngine.h"

#include "varek/crypto/OpenPGPEngineError.h"
#include "varek/foundation/Localization.h"

namespace varek::crypto {

namespace {

// An engine that does not hold the private material cannot make these
// changes; it refuses at once and touches nothing.
OpenPGPEngineError managedElsewhere() {
    return OpenPGPEngineError::operationFailed("Manage this key with the application that owns its private material.");
}

} // namespace

asio::awaitable<std::string> OpenPGPEngine::exportPrivateKeyBackup(std::string) {
    throw OpenPGPEngineError::operationFailed(foundation::Localization::text(
        "openpgp.backup.embedded_only",
        "Private-key backup is available only for identities stored in Varek\xE2\x80\x99s encrypted key vault."));
    co_return std::string();
}

asio::awaitable<std::string> OpenPGPEngine::generateRevocationCertificate(std::string, OpenPGPRevocationReason,
                                                                          std::string) {
    throw managedElsewhere();
    co_return std::string();
}

asio::awaitable<GPGKeyInfo> OpenPGPEngine::revokeKey(std::string, OpenPGPRevocationReason, std::string) {
    throw managedElsewhere();
    co_return GPGKeyInfo{};
}

asio::awaitable<GPGKeyInfo> OpenPGPEngine::rotateSubkey(std::string, OpenPGPSubkeyKind, std::optional<double>) {
    throw managedElsewhere();
    co_return GPGKeyInfo{};
}

} // namespace varek::crypto
