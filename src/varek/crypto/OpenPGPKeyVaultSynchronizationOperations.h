#pragma once
// The key vault as the keychain synchronisation coordinator holds it: the
// vault's blocking backup listing and restore, run off the caller's thread.

#include "varek/crypto/GeneratedKeySynchronizationOperating.h"
#include "varek/crypto/OpenPGPKeyVault.h"
#include "varek/foundation/BlockingPool.h"

namespace varek::crypto {

class OpenPGPKeyVaultSynchronizationOperations final : public GeneratedKeySynchronizationOperating {
public:
    explicit OpenPGPKeyVaultSynchronizationOperations(OpenPGPKeyVault& vault) : vault_(vault) {}

    asio::awaitable<std::vector<SynchronizedOpenPGPKeyBackup>> synchronizedKeyBackups() override {
        return pool_.run([this] { return vault_.generatedKeyBackups(); });
    }
    asio::awaitable<void> restoreSynchronizedKeys() override {
        return pool_.run([this] { vault_.restoreSynchronizedKeys(); });
    }

private:
    OpenPGPKeyVault& vault_;
    foundation::BlockingPool pool_{1};
};

} // namespace varek::crypto
