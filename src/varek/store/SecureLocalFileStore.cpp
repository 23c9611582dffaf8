#include "varek/store/SecureLocalFileStore.h"

#include "varek/foundation/BoundedFileReader.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/SecureAtomicFileWriter.h"
#include "varek/foundation/SecureRandom.h"
#include "varek/platform/AppPaths.h"
#include "varek/platform/SystemKeychain.h"
#include "varek/store/StoreLog.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <span>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace varek::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view objectPrefix = "VAREKOBJ1";
constexpr std::string_view filePrefix = "VAREKENC1";
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

void requireKeyLength(const Bytes& key) {
    if (key.size() != 32) {
        throw SecureLocalFileStoreError::invalidKeyLength(static_cast<std::int64_t>(key.size()));
    }
}

Bytes sealCombined(const Bytes& plaintext, const Bytes* associatedData, const Bytes& key, std::string_view prefix) {
    if (key.size() != 32) {
        throw SealingError(SealingError::Case::incorrectParameterSize, "The key is not an AES-256 key.");
    }
    const Bytes nonce = foundation::SecureRandom::bytes(nonceSize);
    Bytes out(prefix.begin(), prefix.end());
    out.insert(out.end(), nonce.begin(), nonce.end());
    const std::size_t start = out.size();
    out.resize(start + plaintext.size() + tagSize);
    CipherContext c;
    int length = 0;
    bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1;
    if (ok && associatedData && !associatedData->empty()) {
        ok = EVP_EncryptUpdate(c.ctx, nullptr, &length, associatedData->data(),
                               static_cast<int>(associatedData->size())) == 1;
    }
    ok = ok && EVP_EncryptUpdate(c.ctx, out.data() + start, &length, plaintext.data(),
                                 static_cast<int>(plaintext.size())) == 1;
    ok = ok && EVP_EncryptFinal_ex(c.ctx, out.data() + start + static_cast<std::size_t>(length), &length) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, tagSize, out.data() + start + plaintext.size()) == 1;
    if (!ok) {
        throw SealingError(SealingError::Case::cipherFailure, "AES-GCM sealing failed.");
    }
    return out;
}

// Opens nonce, ciphertext and tag as they lie after the prefix, straight
// into `plaintext` (which may be the ciphertext itself: GCM decrypts in
// place), so no copy of the sealed bytes is made.
void openInto(std::span<const std::uint8_t> sealed, const Bytes* associatedData, const Bytes& key,
              std::string_view prefix, std::uint8_t* plaintext) {
    if (sealed.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), sealed.begin())) {
        throw SecureLocalFileStoreError::invalidPayload();
    }
    const auto combined = sealed.subspan(prefix.size());
    if (combined.size() < nonceSize + tagSize) {
        throw SealingError(SealingError::Case::incorrectParameterSize, "The sealed data is too short.");
    }
    if (key.size() != 32) {
        throw SealingError(SealingError::Case::incorrectParameterSize, "The key is not an AES-256 key.");
    }
    const auto nonce = combined.first(nonceSize);
    const auto ciphertext = combined.subspan(nonceSize, combined.size() - nonceSize - tagSize);
    std::array<std::uint8_t, tagSize> tag{};
    std::copy(combined.end() - tagSize, combined.end(), tag.begin());
    CipherContext c;
    int length = 0;
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1;
    if (ok && associatedData && !associatedData->empty()) {
        ok = EVP_DecryptUpdate(c.ctx, nullptr, &length, associatedData->data(),
                               static_cast<int>(associatedData->size())) == 1;
    }
    ok =
        ok && EVP_DecryptUpdate(c.ctx, plaintext, &length, ciphertext.data(), static_cast<int>(ciphertext.size())) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1;
    if (!ok || EVP_DecryptFinal_ex(c.ctx, plaintext + length, &length) != 1) {
        throw SealingError(SealingError::Case::authenticationFailure, "The sealed data failed authentication.");
    }
}

Bytes openCombined(const Bytes& sealed, const Bytes* associatedData, const Bytes& key, std::string_view prefix) {
    const std::size_t overhead = prefix.size() + nonceSize + tagSize;
    Bytes plaintext(sealed.size() > overhead ? sealed.size() - overhead : 0);
    openInto(sealed, associatedData, key, prefix, plaintext.data());
    return plaintext;
}

} // namespace

SecureLocalFileStoreError::SecureLocalFileStoreError(Case kind, std::int64_t actual, std::string text)
    : std::runtime_error(std::move(text)), case_(kind), actual_(actual) {}

SecureLocalFileStoreError SecureLocalFileStoreError::invalidKeyLength(std::int64_t actual) {
    return SecureLocalFileStoreError(
        Case::invalidKeyLength, actual,
        foundation::Localization::format("secure_local_file.error.invalid_key_length_format",
                                         "The local file encryption key is invalid (expected 32 bytes, got %1$lld).",
                                         {std::to_string(actual)}));
}

SecureLocalFileStoreError SecureLocalFileStoreError::invalidPayload() {
    return SecureLocalFileStoreError(Case::invalidPayload, 0,
                                     foundation::Localization::text("secure_local_file.error.invalid_payload",
                                                                    "The encrypted file payload is invalid."));
}

SealedBox SecureLocalFileStore::sealedBoxFromCombined(const Bytes& combined) {
    if (combined.size() < nonceSize + tagSize) {
        throw SealingError(SealingError::Case::incorrectParameterSize, "The sealed data is too short.");
    }
    SealedBox box;
    box.nonce.assign(combined.begin(), combined.begin() + nonceSize);
    box.ciphertext.assign(combined.begin() + nonceSize, combined.end() - tagSize);
    box.tag.assign(combined.end() - tagSize, combined.end());
    return box;
}

fs::path SecureLocalFileStore::keyCreationLockFile() {
    return platform::AppPaths::runtimeDirectory() / "local-file-key.lock";
}

namespace {

// Held while a process looks for the key once more and creates it. The
// keyring's add is a look followed by a store, so two processes starting for
// the first time could each store a key, and whatever the first sealed would
// never open again; an exclusive lock on a file in the private runtime folder
// makes the second one find the first one's key. Released when it goes.
class KeyCreationLock {
public:
    KeyCreationLock() {
        const fs::path file = SecureLocalFileStore::keyCreationLockFile();
        platform::AppPaths::ensurePrivateDirectory(file.parent_path());
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "Could not open the key creation lock");
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(fd_);
                throw std::system_error(error, std::generic_category(), "Could not take the key creation lock");
            }
        }
    }
    ~KeyCreationLock() { ::close(fd_); }
    KeyCreationLock(const KeyCreationLock&) = delete;
    KeyCreationLock& operator=(const KeyCreationLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace

Bytes SecureLocalFileStore::loadOrCreateKey() {
    auto& service = platform::SystemKeychain::shared();
    try {
        Bytes key;
        {
            const std::lock_guard guard(service.operationLock);
            auto stored = service.loadLocalFileKey();
            std::optional<KeyCreationLock> creation;
            if (!stored) {
                creation.emplace();
                stored = service.loadLocalFileKey(); // another process may have just made it
            }
            if (stored) {
                key = std::move(*stored);
            } else {
                // Only an unlocked keyring that answered "absent" gets here.
                Bytes fresh = foundation::SecureRandom::bytes(32);
                if (service.addLocalFileKey(fresh)) {
                    key = std::move(fresh);
                } else {
                    auto again = service.loadLocalFileKey();
                    if (!again) {
                        throw platform::KeychainError(platform::KeychainError::Case::failed,
                                                      "The local file key vanished while it was created.");
                    }
                    key = std::move(*again);
                }
            }
        }
        requireKeyLength(key);
        return key;
    } catch (const std::exception& error) {
        storeLogger("secure-file-store")->critical("Failed to load local file encryption key: {}", error.what());
        throw;
    }
}

Bytes SecureLocalFileStore::sealAuthenticated(const Bytes& plaintext, const Bytes& associatedData, const Bytes& key) {
    requireKeyLength(key);
    return sealCombined(plaintext, &associatedData, key, objectPrefix);
}

Bytes SecureLocalFileStore::openAuthenticated(const Bytes& sealed, const Bytes& associatedData, const Bytes& key) {
    requireKeyLength(key);
    return openCombined(sealed, &associatedData, key, objectPrefix);
}

Bytes SecureLocalFileStore::seal(const Bytes& plaintext, const Bytes& key, const Bytes& associatedData) {
    return sealCombined(plaintext, &associatedData, key, filePrefix);
}

Bytes SecureLocalFileStore::open(const Bytes& sealed, const Bytes& key, const Bytes& associatedData) {
    return openCombined(sealed, &associatedData, key, filePrefix);
}

Bytes SecureLocalFileStore::readSealedFile(const fs::path& file, const std::optional<fs::path>& legacyRoot,
                                           const Bytes& key, const Bytes& associatedData) {
    Bytes bytes = foundation::BoundedFileReader::readData(file, maximumSealedFileBytes);
    if (bytes.size() >= filePrefix.size() && std::equal(filePrefix.begin(), filePrefix.end(), bytes.begin())) {
        // Opened in the buffer just read: a 25 MiB file is never held twice.
        const std::size_t header = filePrefix.size() + nonceSize;
        try {
            openInto(bytes, &associatedData, key, filePrefix, bytes.data() + std::min(header, bytes.size()));
        } catch (...) {
            std::fill(bytes.begin(), bytes.end(), std::uint8_t{0}); // nothing unauthenticated outlives the call
            throw;
        }
        bytes.resize(bytes.size() - tagSize);
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header));
        if (static_cast<std::int64_t>(bytes.size()) > maximumPlaintextBytes) {
            throw foundation::BoundedFileReaderError(foundation::BoundedFileReaderError::Case::fileTooLarge,
                                                     maximumPlaintextBytes);
        }
        return bytes;
    }
    if (static_cast<std::int64_t>(bytes.size()) > maximumPlaintextBytes || !legacyRoot ||
        !isFileURLContained(file, *legacyRoot)) {
        throw SecureLocalFileStoreError::invalidPayload();
    }
    writeSealedFile(seal(bytes, key, associatedData), file);
    return bytes;
}

void SecureLocalFileStore::hardenFileAttributes(const fs::path& directory) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(directory, error))) {
        fs::create_directories(directory);
    }
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace);
}

void SecureLocalFileStore::writeSealedFile(const Bytes& sealed, const fs::path& file) {
    hardenFileAttributes(file.parent_path());
    // The writer creates its temporary file 0600, so the sealed file is never
    // readable by others, not even between its creation and the rename.
    foundation::SecureAtomicFileWriter::write(std::span<const std::uint8_t>(sealed.data(), sealed.size()), file, false,
                                              true);
}

void SecureLocalFileStore::removeFile(const fs::path& file) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(file, error))) {
        fs::remove_all(file);
    }
}

bool isFileURLContained(const fs::path& file, const fs::path& directory) {
    auto lexical = [](const fs::path& f, const fs::path& d) {
        std::string dir = d.string();
        const std::string path = f.string();
        if (path == dir || (dir.size() > 1 && dir.back() == '/' && path == dir.substr(0, dir.size() - 1))) {
            return false;
        }
        if (dir.empty() || dir.back() != '/') {
            dir += '/';
        }
        return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0;
    };
    const fs::path standardFile = file.lexically_normal();
    const fs::path standardDirectory = directory.lexically_normal();
    if (!lexical(standardFile, standardDirectory)) {
        return false;
    }
    std::error_code error;
    const fs::path parent = fs::weakly_canonical(standardFile.parent_path(), error);
    const fs::path resolvedDirectory = fs::weakly_canonical(standardDirectory, error);
    if (error) {
        return false;
    }
    return parent == resolvedDirectory || lexical(parent, resolvedDirectory);
}

} // namespace varek::store
