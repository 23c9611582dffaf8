#pragma once
// Local data kept sealed with AES-256-GCM under one key that lives only in
// the keychain. Two forms: the sealed object ("VAREKOBJ1", bound to its row
// by associated data the caller gives at both ends, never stored) and the
// sealed file ("VAREKENC1", optionally bound the same way); both continue
// with nonce (12), ciphertext, tag (16).
// Stateless; any thread. Blocking (keychain, files): never on the main thread.

#include "varek/store/Value.h"

#include <filesystem>
#include <stdexcept>

namespace varek::store {

class SecureLocalFileStoreError : public std::runtime_error {
public:
    enum class Case { invalidKeyLength, invalidPayload };
    static SecureLocalFileStoreError invalidKeyLength(std::int64_t actual);
    static SecureLocalFileStoreError invalidPayload();
    Case kind() const { return case_; }
    std::int64_t actualLength() const { return actual_; }

private:
    SecureLocalFileStoreError(Case kind, std::int64_t actual, std::string text);
    Case case_;
    std::int64_t actual_;
};

// The cipher's own failures, passed through unchanged.
class SealingError : public std::runtime_error {
public:
    enum class Case { incorrectParameterSize, authenticationFailure, cipherFailure };
    SealingError(Case kind, std::string text) : std::runtime_error(std::move(text)), case_(kind) {}
    Case kind() const { return case_; }

private:
    Case case_;
};

struct SealedBox {
    Bytes nonce;
    Bytes ciphertext;
    Bytes tag;
};

class SecureLocalFileStore {
public:
    static constexpr std::int64_t maximumPlaintextBytes = 26214400;  // 25 MiB
    static constexpr std::int64_t maximumSealedFileBytes = 26214464; // plus prefix, nonce and tag

    // The 32-byte key, created on first use. A missing item is created only
    // when the unlocked keyring says it is absent; a failed read is thrown,
    // never answered with a new key. Creation holds an exclusive lock on
    // keyCreationLockFile(), so processes starting together make one key.
    static Bytes loadOrCreateKey();
    static std::filesystem::path keyCreationLockFile();

    static Bytes sealAuthenticated(const Bytes& plaintext, const Bytes& associatedData, const Bytes& key);
    static Bytes openAuthenticated(const Bytes& sealed, const Bytes& associatedData, const Bytes& key);
    // A sealed file may be bound to its owner by associated data, given at
    // both ends and never stored, as sealed objects are; empty binds nothing.
    static Bytes seal(const Bytes& plaintext, const Bytes& key, const Bytes& associatedData = {});
    static Bytes open(const Bytes& sealed, const Bytes& key, const Bytes& associatedData = {});

    // Reads a sealed file; a legacy plaintext file inside `legacyRoot` is
    // sealed in place (bound to `associatedData`) and returned.
    static Bytes readSealedFile(const std::filesystem::path& file,
                                const std::optional<std::filesystem::path>& legacyRoot, const Bytes& key,
                                const Bytes& associatedData = {});
    // Writes atomically; the file is owner-only (0600) from its creation and
    // its folder 0700.
    static void writeSealedFile(const Bytes& sealed, const std::filesystem::path& file);
    static void hardenFileAttributes(const std::filesystem::path& directory);
    static void removeFile(const std::filesystem::path& file);

    static SealedBox sealedBoxFromCombined(const Bytes& combined);
};

// Whether `file` lies inside `directory`, lexically and with the links of its
// parent resolved. A directory never contains itself.
bool isFileURLContained(const std::filesystem::path& file, const std::filesystem::path& directory);

} // namespace varek::store
