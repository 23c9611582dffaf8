// The vault's sealed private keys, passphrase items and record writes.

#include "varek/crypto/OpenPGPKeyVault.h"

#include "varek/crypto/OpenPGPEngineError.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/SecureRandom.h"
#include "varek/platform/Keychain.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace varek::crypto {

namespace {

constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;
constexpr std::size_t wrappingKeySize = 32;

struct WipedKey {
    OpenPGPKeyVault::Bytes bytes;
    ~WipedKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() { return {EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free}; }

// Seals under AES-256-GCM; nothing when the cipher refuses.
std::optional<OpenPGPKeyVault::Bytes> gcmSeal(const OpenPGPKeyVault::Bytes& key, const OpenPGPKeyVault::Bytes& plain) {
    const auto nonce = foundation::SecureRandom::bytes(nonceSize);
    OpenPGPKeyVault::Bytes combined(nonceSize + plain.size() + tagSize);
    std::copy(nonce.begin(), nonce.end(), combined.begin());
    auto context = newContext();
    int length = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(context.get(), combined.data() + nonceSize, &length, plain.data(),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), combined.data() + nonceSize + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize,
                            combined.data() + nonceSize + plain.size()) != 1) {
        return std::nullopt;
    }
    return combined;
}

std::optional<OpenPGPKeyVault::Bytes> gcmOpen(const OpenPGPKeyVault::Bytes& key, const OpenPGPKeyVault::Bytes& sealed) {
    const auto cipherLength = sealed.size() - nonceSize - tagSize;
    OpenPGPKeyVault::Bytes plain(cipherLength);
    auto context = newContext();
    int length = 0;
    auto tag = OpenPGPKeyVault::Bytes(sealed.end() - tagSize, sealed.end());
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) != 1 ||
        EVP_DecryptUpdate(context.get(), plain.data(), &length, sealed.data() + nonceSize,
                          static_cast<int>(cipherLength)) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), plain.data() + length, &length) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

} // namespace

OpenPGPKeyVault::Bytes OpenPGPKeyVault::wrappingKey() {
    // Only "absent" from an unlocked keyring makes a new key; a locked or
    // unreachable keyring throws here, so no sealed key is ever orphaned.
    if (auto stored = secrets_->loadOpenPGPVaultWrappingKey()) {
        if (stored->size() != wrappingKeySize) {
            throw OpenPGPEngineError::operationFailed("The OpenPGP vault wrapping key is invalid.");
        }
        return std::move(*stored);
    }
    Bytes key;
    try {
        key = foundation::SecureRandom::bytes(wrappingKeySize);
    } catch (const foundation::SecureRandomError&) {
        throw OpenPGPEngineError::operationFailed("Unable to create the OpenPGP vault wrapping key.");
    }
    try {
        secrets_->saveOpenPGPVaultWrappingKey(key);
    } catch (const platform::KeychainError& error) {
        throw platform::KeychainError(platform::KeychainError::Case::failed,
                                      std::string("The OpenPGP vault wrapping key could not be saved: ") + error.what());
    }
    return key;
}

OpenPGPKeyVault::Bytes OpenPGPKeyVault::sealPrivateKey(const Bytes& privateKey) {
    const WipedKey key{wrappingKey()};
    auto sealed = gcmSeal(key.bytes, privateKey);
    if (!sealed) {
        throw OpenPGPEngineError::operationFailed("Unable to protect the OpenPGP private key.");
    }
    return std::move(*sealed);
}

OpenPGPKeyVault::Bytes OpenPGPKeyVault::openSealedPrivateKey(const Bytes& sealed) {
    if (sealed.size() < nonceSize + tagSize) {
        throw OpenPGPSealedBoxSizeError();
    }
    std::optional<Bytes> opened;
    try {
        const WipedKey key{wrappingKey()};
        opened = gcmOpen(key.bytes, sealed);
    } catch (const std::exception&) {
        opened.reset();
    }
    if (!opened) {
        throw OpenPGPEngineError::operationFailed("Unable to unlock the OpenPGP key vault.");
    }
    return std::move(*opened);
}

OpenPGPKeyVault::CapturedPassphrase OpenPGPKeyVault::passphraseState(const store::Uuid& recordID) {
    if (auto bytes = secrets_->loadPGPPassphrase(recordID)) {
        return {PassphraseState::present, std::move(*bytes)};
    }
    return {PassphraseState::missing, {}};
}

std::exception_ptr OpenPGPKeyVault::rollBack(const std::optional<Index>& earlier,
                                             const std::vector<RestoreEntry>& restore) {
    std::exception_ptr first;
    const auto attempt = [&](auto&& step) {
        try {
            step();
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    };
    if (earlier) {
        attempt([&] { saveIndex(*earlier); });
    }
    std::set<store::Uuid> seen;
    for (auto entry = restore.rbegin(); entry != restore.rend(); ++entry) {
        if (!seen.insert(entry->recordID).second || !entry->state) {
            continue;
        }
        if (entry->state->state == PassphraseState::missing) {
            attempt([&] { secrets_->deletePGPPassphrase(entry->recordID); });
        } else {
            attempt([&] { secrets_->savePGPPassphrase(entry->state->bytes, entry->recordID); });
        }
    }
    return first;
}

OpenPGPKeyVault::Record OpenPGPKeyVault::storeRecord(const KeyMetadata& metadata, const Bytes& publicKey,
                                                     const std::optional<Bytes>& privateKey,
                                                     const std::optional<Bytes>& passphrase,
                                                     std::int64_t trustRawValue, const std::string& importedFrom,
                                                     bool generatedByVarek, bool keepExisting,
                                                     const std::optional<Record>& expected) {
    const std::lock_guard guard(lock_);
    return storeRecordLocked(metadata, publicKey, privateKey, passphrase, trustRawValue, importedFrom,
                             generatedByVarek, keepExisting, expected);
}

OpenPGPKeyVault::Record OpenPGPKeyVault::storeRecordLocked(const KeyMetadata& metadata, const Bytes& publicKey,
                                                           const std::optional<Bytes>& privateKey,
                                                           const std::optional<Bytes>& passphrase,
                                                           std::int64_t trustRawValue, const std::string& importedFrom,
                                                           bool generatedByVarek, bool keepExisting,
                                                           const std::optional<Record>& expected) {
    if (publicKey.size() > maximumKeyBytes) {
        throw OpenPGPEngineError::operationFailed("OpenPGP public key exceeds the size limit.");
    }
    if (privateKey && privateKey->size() > maximumKeyBytes) {
        throw OpenPGPEngineError::operationFailed("OpenPGP private key exceeds the size limit.");
    }
    const Index earlier = loadIndex();
    Index index = earlier;
    const auto fingerprint = normalizeFingerprint(metadata.fingerprint);
    auto found = std::find_if(index.records.begin(), index.records.end(), [&](const auto& record) {
        return normalizeFingerprint(record.metadata.fingerprint) == fingerprint;
    });
    const bool exists = found != index.records.end();
    if (expected && (!exists || !isSameRevision(*found, *expected))) {
        throw OpenPGPEngineError::keyNotFound(expected->metadata.fingerprint);
    }
    if (exists && keepExisting) {
        return *found;
    }

    Record record;
    record.id = exists ? found->id : store::Uuid::random();
    record.metadata = metadata;
    std::optional<RestoreEntry> pending;
    if (!privateKey) {
        if (exists && found->sealedPrivateKey) {
            record.sealedPrivateKey = found->sealedPrivateKey;
            record.metadata.hasSecretKey = true;
            record.metadata.isLocked = found->metadata.isLocked;
        }
        if (record.sealedPrivateKey) {
            record.trustRawValue = static_cast<std::int64_t>(KeyValidity::ultimate);
        } else if (exists) {
            record.trustRawValue = keyValidityFromRaw(found->trustRawValue) ? found->trustRawValue : 0;
        } else {
            record.trustRawValue = trustRawValue;
        }
    } else {
        record.sealedPrivateKey = sealPrivateKey(*privateKey);
        if (passphrase) {
            pending = RestoreEntry{record.id, passphraseState(record.id)};
        }
        record.trustRawValue = static_cast<std::int64_t>(KeyValidity::ultimate);
    }
    record.publicKey = publicKey;
    record.importedFrom = importedFrom;
    record.updatedAt = model::currentTimestamp();
    record.generatedByVarek = generatedByVarek || (!privateKey && exists && found->isGeneratedByVarek());
    if (exists) {
        *found = record;
    } else {
        index.records.push_back(record);
    }

    const auto restoreList = pending ? std::vector<RestoreEntry>{*pending} : std::vector<RestoreEntry>{};
    const auto failAfterRollingBack = [&](const std::optional<Index>& earlierIndex) {
        const auto failure = std::current_exception();
        if (const auto rollbackFailure = rollBack(earlierIndex, restoreList)) {
            throw OpenPGPKeyVaultRollbackError(
                foundation::Localization::text("openpgp.error.save_key", "The OpenPGP key could not be saved"),
                failure, rollbackFailure);
        }
        std::rethrow_exception(failure);
    };
    if (pending) {
        try {
            if (faults_.beforePassphraseWrite) {
                faults_.beforePassphraseWrite();
            }
            secrets_->savePGPPassphrase(*passphrase, record.id);
        } catch (...) {
            failAfterRollingBack(std::nullopt);
        }
    }
    try {
        saveIndex(index);
    } catch (...) {
        failAfterRollingBack(earlier);
    }
    if (record.isGeneratedByVarek() && privateKey && passphrase && synchronizationEnabled()) {
        try {
            if (faults_.beforeBackupWrite) {
                faults_.beforeBackupWrite();
            }
            SynchronizedOpenPGPKeyBackup backup;
            backup.recordID = record.id;
            backup.fingerprint = fingerprint;
            backup.metadata = record.metadata;
            backup.publicKey = publicKey;
            backup.protectedPrivateKey = *privateKey;
            backup.passphrase = *passphrase;
            backup.updatedAt = record.updatedAt;
            generatedKeySync_->synchronizeGeneratedOpenPGPKey(backup);
            OPENSSL_cleanse(backup.protectedPrivateKey.data(), backup.protectedPrivateKey.size());
            OPENSSL_cleanse(backup.passphrase.data(), backup.passphrase.size());
        } catch (...) {
            failAfterRollingBack(earlier);
        }
    }
    return record;
}

std::optional<OpenPGPKeyVault::PrivateMaterial> OpenPGPKeyVault::privateKeyAndPassphrase(const Record& record) {
    const std::lock_guard guard(lock_);
    const auto& records = loadIndex().records;
    const auto stored = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.id == record.id; });
    if (stored == records.end() || !isSameRevision(*stored, record) || !stored->sealedPrivateKey) {
        return std::nullopt;
    }
    PrivateMaterial material{openSealedPrivateKey(*stored->sealedPrivateKey), std::nullopt};
    try {
        material.passphrase = secrets_->loadPGPPassphrase(stored->id);
    } catch (const std::exception&) {
        // A passphrase that cannot be read is treated as none; the caller then
        // asks the user or reports the key as locked.
    }
    return material;
}

} // namespace varek::crypto
