#pragma once
// A key vault in a fresh folder whose secrets live in the kit's private
// Secret Service, under a service name of the test's own so that no two
// tests share a wrapping key or a passphrase item.

#include "varek/crypto/OpenPGPEngineError.h"
#include "varek/crypto/OpenPGPKeyVault.h"
#include "varek/foundation/Async.h"
#include "varek/platform/SecretServiceKeychain.h"

#include "support/SecretServiceControl.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

namespace varek::crypto::test {

using Bytes = OpenPGPKeyVault::Bytes;

// Runs an engine operation to its end on a private io_context.
template <typename T>
T run(asio::awaitable<T> operation) {
    asio::io_context io;
    std::exception_ptr failure;
    std::optional<T> result;
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error, auto&&... value) {
        failure = error;
        if (!error) result.emplace(std::move(value)...);
    });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

inline void run(asio::awaitable<void> operation) {
    asio::io_context io;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error) { failure = error; });
    io.run();
    if (failure) std::rethrow_exception(failure);
}

inline Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

inline void writeFile(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline EmbeddedOpenPGPBridge::KeyMetadata metadataFor(std::string fingerprint, std::string keyID) {
    EmbeddedOpenPGPBridge::KeyMetadata metadata;
    metadata.fingerprint = std::move(fingerprint);
    metadata.keyID = std::move(keyID);
    metadata.keyIdentifiers = std::vector<std::string>{metadata.fingerprint, metadata.keyID};
    metadata.userIDs = {"Ada <ada@example.org>"};
    metadata.algorithm = "EdDSA";
    metadata.keySize = 256;
    metadata.createdAt = 1700000000;
    metadata.canEncrypt = true;
    metadata.canSign = true;
    metadata.packetVersion = 4;
    return metadata;
}

// What the engine error or any other exception of `call` says.
inline std::string failureText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    ADD_FAILURE() << "the call succeeded";
    return {};
}

// The synchronised collection as the vault sees it; the real one belongs to
// the credential store above this layer and is tested with it.
struct RecordingKeySync : OpenPGPGeneratedKeySynchronizing {
    bool enabled = true;
    bool failRemoval = false;
    std::map<std::string, SynchronizedOpenPGPKeyBackup> backups;
    std::vector<SynchronizedOpenPGPKeyTombstone> tombstones;

    bool isICloudKeychainSyncEnabled() override { return enabled; }
    void synchronizeGeneratedOpenPGPKey(const SynchronizedOpenPGPKeyBackup& backup) override {
        backups[backup.fingerprint] = backup;
    }
    std::vector<SynchronizedOpenPGPKeyBackup> generatedOpenPGPKeyBackups() override {
        std::vector<SynchronizedOpenPGPKeyBackup> list;
        for (const auto& [_, backup] : backups) list.push_back(backup);
        return list;
    }
    std::vector<SynchronizedOpenPGPKeyTombstone> generatedOpenPGPKeyTombstones(bool) override { return tombstones; }
    void removeGeneratedOpenPGPKeyBackup(std::string_view fingerprint) override {
        if (failRemoval) throw std::runtime_error("the synchronised collection refused the removal");
        backups.erase(normalizeFingerprint(fingerprint));
        tombstones.push_back(SynchronizedOpenPGPKeyTombstone::make(fingerprint, model::currentTimestamp()));
    }
};

class OpenPGPKeyVaultFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testkit::hasPrivateSecretService()) {
            GTEST_SKIP() << "needs the private Secret Service of tests/support/with-secret-service";
        }
    }
    void TearDown() override {
        if (testkit::hasPrivateSecretService()) {
            testkit::secretServiceControl("unlock");
        }
    }

    std::string serviceName() const {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string("com.tl7-kobalt.varek.vault.") + info->test_suite_name() + "." + info->name();
    }

    std::unique_ptr<OpenPGPKeyVault> makeVault(OpenPGPKeyVault::Bridge bridge = {}) {
        return std::make_unique<OpenPGPKeyVault>(indexPath, secrets, sync, std::move(bridge));
    }

    testkit::TempDir folder;
    std::filesystem::path indexPath = folder / "OpenPGP" / "KeyVault.json";
    std::shared_ptr<platform::SecretServiceKeychain> keychain =
        std::make_shared<platform::SecretServiceKeychain>(serviceName());
    std::shared_ptr<KeychainOpenPGPVaultSecretStore> secrets =
        std::make_shared<KeychainOpenPGPVaultSecretStore>(keychain);
    std::shared_ptr<RecordingKeySync> sync = std::make_shared<RecordingKeySync>();
};

} // namespace varek::crypto::test
