// The vault's side of the synchronised backups of generated keys: what it
// hands to the synchronisation, what it takes back, and the deletions that
// other machines made.

#include "varek/crypto/OpenPGPKeyVault.h"

#include "varek/crypto/OpenPGPEngineError.h"
#include "varek/foundation/Base64.h"
#include "varek/foundation/Localization.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

namespace varek::crypto {

namespace {

using Request = EmbeddedOpenPGPBridge::Request;

std::string base64(const OpenPGPKeyVault::Bytes& bytes) {
    return foundation::base64Encoded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Request inspectRequest(const OpenPGPKeyVault::Bytes& key) {
    Request request("inspect");
    request.keys = std::vector<std::string>{base64(key)};
    return request;
}

bool sameKey(const std::optional<EmbeddedOpenPGPBridge::KeyMetadata>& key, const std::string& fingerprint) {
    return key && normalizeFingerprint(key->fingerprint) == fingerprint;
}

} // namespace

std::vector<SynchronizedOpenPGPKeyBackup> OpenPGPKeyVault::generatedKeyBackups() {
    const std::lock_guard guard(lock_);
    const auto records = loadIndex().records;
    std::vector<SynchronizedOpenPGPKeyBackup> backups;
    for (const auto& record : records) {
        if (!record.isGeneratedByVarek() || !record.sealedPrivateKey) {
            continue;
        }
        auto passphrase = secrets_->loadPGPPassphrase(record.id);
        if (!passphrase) {
            throw OpenPGPEngineError::privateKeyUnavailable(record.metadata.fingerprint);
        }
        SynchronizedOpenPGPKeyBackup backup;
        backup.recordID = record.id;
        backup.fingerprint = normalizeFingerprint(record.metadata.fingerprint);
        backup.metadata = record.metadata;
        backup.publicKey = record.publicKey;
        backup.protectedPrivateKey = openSealedPrivateKey(*record.sealedPrivateKey);
        backup.passphrase = std::move(*passphrase);
        backup.updatedAt = record.updatedAt;
        backups.push_back(std::move(backup));
    }
    return backups;
}

void OpenPGPKeyVault::applySynchronizedDeletions(bool readStoreDirectly) {
    const std::lock_guard guard(lock_);
    if (!generatedKeySync_) {
        return;
    }
    const auto tombstones = generatedKeySync_->generatedOpenPGPKeyTombstones(readStoreDirectly);
    if (tombstones.empty()) {
        return;
    }
    auto index = loadIndex();
    std::vector<Record> removed;
    std::erase_if(index.records, [&](const Record& record) {
        const auto fingerprint = normalizeFingerprint(record.metadata.fingerprint);
        const bool deleted =
            record.isGeneratedByVarek() && std::any_of(tombstones.begin(), tombstones.end(), [&](const auto& tombstone) {
                return tombstone.fingerprint == fingerprint;
            });
        if (deleted) removed.push_back(record);
        return deleted;
    });
    if (removed.empty()) {
        return;
    }
    saveIndex(index);
    for (const auto& record : removed) {
        try {
            secrets_->deletePGPPassphrase(record.id);
        } catch (const std::exception&) {
            // The key is gone; an orphaned passphrase item names nothing.
        }
    }
    if (synchronizationEnabled()) {
        for (const auto& tombstone : tombstones) {
            generatedKeySync_->removeGeneratedOpenPGPKeyBackup(tombstone.fingerprint);
        }
    }
}

void OpenPGPKeyVault::restoreSynchronizedKeys() {
    const std::lock_guard guard(lock_);
    if (!synchronizationEnabled()) {
        return;
    }
    applySynchronizedDeletions(false);
    const auto backups = generatedKeySync_->generatedOpenPGPKeyBackups();
    if (backups.empty()) {
        return;
    }
    const Index earlier = loadIndex();
    Index working = earlier;
    struct Pending {
        store::Uuid recordID;
        Bytes passphrase;
    };
    std::vector<Pending> pending;
    struct Wiper {
        std::vector<Pending>& pending;
        ~Wiper() {
            for (auto& entry : pending) OPENSSL_cleanse(entry.passphrase.data(), entry.passphrase.size());
        }
    } wiper{pending};

    for (const auto& backup : backups) {
        if (!backup.isValid()) {
            throw InvalidSynchronizedOpenPGPKeyError();
        }
        const auto fingerprint = normalizeFingerprint(backup.fingerprint);
        auto found = std::find_if(working.records.begin(), working.records.end(), [&](const Record& record) {
            return normalizeFingerprint(record.metadata.fingerprint) == fingerprint;
        });
        const bool exists = found != working.records.end();
        if (exists && found->sealedPrivateKey) {
            continue;
        }
        if (std::any_of(working.records.begin(), working.records.end(), [&](const Record& record) {
                return record.id == backup.recordID && (!exists || &record != &*found);
            })) {
            throw InvalidSynchronizedOpenPGPKeyError();
        }
        auto inspectedPrivate = bridge_(inspectRequest(backup.protectedPrivateKey));
        OPENSSL_cleanse(inspectedPrivate.privateKey ? inspectedPrivate.privateKey->data() : nullptr,
                        inspectedPrivate.privateKey ? inspectedPrivate.privateKey->size() : 0);
        if (!sameKey(inspectedPrivate.key, fingerprint) || !inspectedPrivate.key->hasSecretKey) {
            throw InvalidSynchronizedOpenPGPKeyError();
        }
        const auto derived = inspectedPrivate.publicKey ? foundation::base64Decoded(*inspectedPrivate.publicKey)
                                                        : std::nullopt;
        if (!derived) {
            throw OpenPGPEngineError::operationFailed("The OpenPGP engine returned invalid synchronized public key.");
        }
        const Bytes derivedPublicKey(derived->begin(), derived->end());
        EmbeddedOpenPGPBridge::KeyMetadata backupMetadata;
        try {
            backupMetadata = backup.metadata.get<EmbeddedOpenPGPBridge::KeyMetadata>();
        } catch (const nlohmann::json::exception&) {
            throw InvalidSynchronizedOpenPGPKeyError();
        }
        if (!sameKey(bridge_(inspectRequest(derivedPublicKey)).key, fingerprint) ||
            !sameKey(bridge_(inspectRequest(backup.publicKey)).key, fingerprint) ||
            normalizeFingerprint(backupMetadata.fingerprint) != fingerprint || !backupMetadata.hasSecretKey) {
            throw InvalidSynchronizedOpenPGPKeyError();
        }
        Request validate("validatePrivateKey");
        validate.signerKey = base64(backup.protectedPrivateKey);
        validate.signerPassphrase = base64(backup.passphrase);
        struct RequestWiper {
            Request& request;
            ~RequestWiper() {
                OPENSSL_cleanse(request.signerKey->data(), request.signerKey->size());
                OPENSSL_cleanse(request.signerPassphrase->data(), request.signerPassphrase->size());
            }
        } requestWiper{validate};
        bridge_(validate);

        if (!exists) {
            Record record;
            record.id = backup.recordID;
            record.metadata = *inspectedPrivate.key;
            record.publicKey = derivedPublicKey;
            record.sealedPrivateKey = sealPrivateKey(backup.protectedPrivateKey);
            record.trustRawValue = static_cast<std::int64_t>(KeyValidity::ultimate);
            record.importedFrom = restoredSource;
            record.updatedAt = backup.updatedAt;
            record.generatedByVarek = true;
            working.records.push_back(std::move(record));
            pending.push_back({backup.recordID, backup.passphrase});
        } else {
            if (!sameKey(bridge_(inspectRequest(found->publicKey)).key, fingerprint)) {
                throw InvalidSynchronizedOpenPGPKeyError();
            }
            found->metadata.hasSecretKey = true;
            found->metadata.isLocked = inspectedPrivate.key->isLocked;
            found->sealedPrivateKey = sealPrivateKey(backup.protectedPrivateKey);
            found->trustRawValue = static_cast<std::int64_t>(KeyValidity::ultimate);
            found->importedFrom = restoredSource;
            found->generatedByVarek = true;
            found->updatedAt = std::max(backup.updatedAt, found->updatedAt);
            pending.push_back({found->id, backup.passphrase});
        }
    }
    if (pending.empty()) {
        return;
    }

    std::map<store::Uuid, CapturedPassphrase> captured;
    for (const auto& entry : pending) {
        if (!captured.contains(entry.recordID)) {
            captured.emplace(entry.recordID, passphraseState(entry.recordID));
        }
    }
    std::vector<RestoreEntry> written;
    try {
        for (const auto& entry : pending) {
            written.push_back({entry.recordID, captured.at(entry.recordID)});
            if (faults_.beforePassphraseWrite) {
                faults_.beforePassphraseWrite();
            }
            secrets_->savePGPPassphrase(entry.passphrase, entry.recordID);
        }
        saveIndex(working);
    } catch (...) {
        const auto failure = std::current_exception();
        if (const auto rollbackFailure = rollBack(earlier, written)) {
            throw OpenPGPKeyVaultRollbackError(
                foundation::Localization::text("keychain_sync.error.restore_generated_key",
                                               "The synchronized OpenPGP key could not be restored"),
                failure, rollbackFailure);
        }
        std::rethrow_exception(failure);
    }
}

} // namespace varek::crypto
