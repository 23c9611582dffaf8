// The vault object, its index file and the lookups, trust and deletion.

#include "varek/crypto/OpenPGPKeyVault.h"

#include "varek/crypto/OpenPGPEngineError.h"
#include "varek/foundation/Base64.h"
#include "varek/foundation/BoundedFileReader.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/SecureAtomicFileWriter.h"
#include "varek/platform/AppPaths.h"
#include "varek/platform/SystemKeychain.h"

#include <nlohmann/json.hpp>

namespace varek::crypto {

namespace fs = std::filesystem;

namespace {

// Records are matched by fingerprint alone for writes, trust and deletion;
// key IDs may collide, fingerprints do not.
std::vector<OpenPGPKeyVault::Record>::iterator byFingerprint(std::vector<OpenPGPKeyVault::Record>& records,
                                                            std::string_view fingerprint) {
    const auto wanted = normalizeFingerprint(fingerprint);
    return std::find_if(records.begin(), records.end(), [&](const auto& record) {
        return normalizeFingerprint(record.metadata.fingerprint) == wanted;
    });
}

} // namespace

OpenPGPKeyVault::OpenPGPKeyVault(fs::path indexPath, std::shared_ptr<OpenPGPVaultSecretStore> secrets,
                                 std::shared_ptr<OpenPGPGeneratedKeySynchronizing> generatedKeySync,
                                 Bridge bridge)
    : indexPath_(std::move(indexPath)), secrets_(std::move(secrets)), generatedKeySync_(std::move(generatedKeySync)),
      bridge_(bridge ? std::move(bridge) : Bridge([](const EmbeddedOpenPGPBridge::Request& request) {
          return EmbeddedOpenPGPBridge::execute(request);
      })) {}

fs::path OpenPGPKeyVault::defaultIndexPath() { return platform::AppPaths::dataDirectory() / "OpenPGP" / "KeyVault.json"; }

OpenPGPKeyVault& OpenPGPKeyVault::shared(std::shared_ptr<OpenPGPGeneratedKeySynchronizing> generatedKeySync) {
    struct Shared {
        std::shared_ptr<platform::Keychain> keychain;
        OpenPGPKeyVault vault;
    };
    static Shared instance = [&] {
        auto& service = platform::SystemKeychain::shared();
        std::shared_ptr<platform::Keychain> keychain(&service.keychain(), [](platform::Keychain*) {});
        return Shared{keychain, OpenPGPKeyVault(defaultIndexPath(),
                                                std::make_shared<KeychainOpenPGPVaultSecretStore>(keychain),
                                                std::move(generatedKeySync))};
    }();
    return instance.vault;
}

OpenPGPKeyVault::Index& OpenPGPKeyVault::loadIndex() {
    if (cachedIndex_) {
        return *cachedIndex_;
    }
    std::error_code error;
    if (!fs::exists(fs::symlink_status(indexPath_, error))) {
        if (error && error != std::errc::no_such_file_or_directory) {
            throw fs::filesystem_error("The OpenPGP key vault could not be read", indexPath_, error);
        }
        cachedIndex_ = Index{};
        return *cachedIndex_;
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes = foundation::BoundedFileReader::readData(indexPath_, maximumIndexBytes);
    } catch (const foundation::BoundedFileReaderError& refusal) {
        throw OpenPGPEngineError::operationFailed("The OpenPGP key vault could not be read safely: " +
                                                  refusal.description());
    }
    auto index = decodeIndex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (index.schemaVersion != 1) {
        throw OpenPGPEngineError::operationFailed("The OpenPGP key vault format is unsupported.");
    }
    cachedIndex_ = std::move(index);
    return *cachedIndex_;
}

void OpenPGPKeyVault::saveIndex(const Index& index) {
    const auto folder = indexPath_.parent_path();
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const auto encoded = encodeIndex(index);
    if (static_cast<std::int64_t>(encoded.size()) > maximumIndexBytes) {
        throw OpenPGPEngineError::operationFailed(foundation::Localization::text(
            "openpgp.error.vault_storage_limit",
            "The OpenPGP key vault exceeds its storage limit. Remove unused keys before importing more."));
    }
    if (faults_.beforeIndexWrite) {
        faults_.beforeIndexWrite();
    }
    foundation::SecureAtomicFileWriter::write(std::string_view(encoded), indexPath_, false, true);
    fs::permissions(indexPath_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    cachedIndex_ = index;
}

std::optional<OpenPGPKeyVault::Record> OpenPGPKeyVault::findRecord(std::string_view identifier) {
    const std::lock_guard guard(lock_);
    restoreSynchronizedKeys();
    const auto wanted = normalizeFingerprint(identifier);
    const auto records = allRecords();
    if (wanted.empty()) {
        return std::nullopt;
    }
    for (const auto& record : records) {
        if (lookupIdentifiers(record.metadata).contains(wanted)) {
            return record;
        }
    }
    return std::nullopt;
}

std::vector<OpenPGPKeyVault::Record> OpenPGPKeyVault::allRecords() {
    const std::lock_guard guard(lock_);
    loadIndex();
    if (!didAttemptLegacyIdentifierRefresh_) {
        didAttemptLegacyIdentifierRefresh_ = true;
        refreshLegacyIdentifiers();
    }
    return loadIndex().records;
}

void OpenPGPKeyVault::refreshLegacyIdentifiers() {
    auto index = loadIndex();
    bool changed = false;
    for (auto& record : index.records) {
        if (record.metadata.keyIdentifiers) {
            continue;
        }
        std::optional<KeyMetadata> inspected;
        try {
            EmbeddedOpenPGPBridge::Request request("inspect");
            request.keys = std::vector<std::string>{foundation::base64Encoded(
                std::string_view(reinterpret_cast<const char*>(record.publicKey.data()), record.publicKey.size()))};
            inspected = bridge_(request).key;
        } catch (const std::exception&) {
            // Left as it is; lookups still find it by fingerprint and key ID.
            continue;
        }
        if (!inspected) {
            continue;
        }
        if (auto refreshed = refreshedLegacyMetadata(record.metadata, *inspected)) {
            record.metadata = std::move(*refreshed);
            changed = true;
        }
    }
    if (changed) {
        saveIndex(index);
    }
}

void OpenPGPKeyVault::setTrust(std::int64_t trustRawValue, std::string_view fingerprint) {
    const std::lock_guard guard(lock_);
    auto index = loadIndex();
    const auto found = byFingerprint(index.records, fingerprint);
    if (found == index.records.end()) {
        throw OpenPGPEngineError::keyNotFound(std::string(fingerprint));
    }
    if (found->sealedPrivateKey) {
        return;
    }
    found->trustRawValue = trustRawValue;
    found->updatedAt = model::currentTimestamp();
    saveIndex(index);
}

bool OpenPGPKeyVault::synchronizationEnabled() {
    return generatedKeySync_ && generatedKeySync_->isICloudKeychainSyncEnabled();
}

void OpenPGPKeyVault::deleteRecord(std::string_view fingerprint) {
    const std::lock_guard guard(lock_);
    const auto earlier = loadIndex();
    auto index = earlier;
    const auto found = byFingerprint(index.records, fingerprint);
    if (found == index.records.end()) {
        throw OpenPGPEngineError::keyNotFound(std::string(fingerprint));
    }
    const auto removed = *found;
    index.records.erase(found);
    try {
        saveIndex(index);
        if (removed.isGeneratedByVarek() && synchronizationEnabled()) {
            if (faults_.beforeBackupWrite) {
                faults_.beforeBackupWrite();
            }
            generatedKeySync_->removeGeneratedOpenPGPKeyBackup(removed.metadata.fingerprint);
        }
    } catch (...) {
        const auto failure = std::current_exception();
        std::exception_ptr rollbackFailure;
        try {
            saveIndex(earlier);
        } catch (...) {
            rollbackFailure = std::current_exception();
        }
        throw OpenPGPKeyVaultRollbackError(
            foundation::Localization::text("openpgp.error.delete_key", "The OpenPGP key could not be deleted"), failure,
            rollbackFailure);
    }
    try {
        secrets_->deletePGPPassphrase(removed.id);
    } catch (const std::exception&) {
        // An orphaned passphrase item names no key any more; the deletion stands.
    }
}

} // namespace varek::crypto
