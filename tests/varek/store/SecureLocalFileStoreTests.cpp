#include "varek/store/SecureLocalFileStore.h"

#include "varek/foundation/BoundedFileReader.h"
#include "varek/platform/AppPaths.h"
#include "varek/platform/InMemoryKeychain.h"
#include "varek/platform/SystemKeychain.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace varek::store;
using namespace varek::store::testing;
using varek::platform::InMemoryKeychain;
using varek::platform::KeychainError;
using varek::platform::SystemKeychain;
namespace fs = std::filesystem;

namespace {

const Bytes key(32, 0x42);
Bytes bytesFrom(std::string_view text) { return Bytes(text.begin(), text.end()); }

template <typename Error>
auto caseOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return decltype(std::declval<Error>().kind()){};
}

void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(SecureLocalFileStoreTests, SealedObjectsBindTheirAssociatedData) {
    const Bytes plaintext = bytesFrom("draft body");
    const Bytes sealed = SecureLocalFileStore::sealAuthenticated(plaintext, bytesFrom("row-1"), key);
    EXPECT_EQ(sealed.size(), plaintext.size() + 37);
    EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + 9), "VAREKOBJ1");
    EXPECT_NE(sealed, SecureLocalFileStore::sealAuthenticated(plaintext, bytesFrom("row-1"), key));
    EXPECT_EQ(SecureLocalFileStore::openAuthenticated(sealed, bytesFrom("row-1"), key), plaintext);
    EXPECT_EQ(caseOf<SealingError>([&] { SecureLocalFileStore::openAuthenticated(sealed, bytesFrom("row-2"), key); }),
              SealingError::Case::authenticationFailure);
    Bytes tampered = sealed;
    tampered[25] ^= 1;
    EXPECT_EQ(caseOf<SealingError>([&] { SecureLocalFileStore::openAuthenticated(tampered, bytesFrom("row-1"), key); }),
              SealingError::Case::authenticationFailure);
    Bytes truncated(sealed.begin(), sealed.end() - 1);
    EXPECT_EQ(caseOf<SealingError>([&] { SecureLocalFileStore::openAuthenticated(truncated, bytesFrom("row-1"), key); }),
              SealingError::Case::authenticationFailure);

    const Bytes file = SecureLocalFileStore::seal(plaintext, key);
    EXPECT_EQ(caseOf<SecureLocalFileStoreError>([&] { SecureLocalFileStore::openAuthenticated(file, {}, key); }),
              SecureLocalFileStoreError::Case::invalidPayload);
    EXPECT_EQ(caseOf<SecureLocalFileStoreError>([&] { SecureLocalFileStore::open(sealed, key); }),
              SecureLocalFileStoreError::Case::invalidPayload);
    Bytes shortForm = bytesFrom("VAREKOBJ1");
    shortForm.resize(9 + 27);
    EXPECT_EQ(caseOf<SealingError>([&] { SecureLocalFileStore::openAuthenticated(shortForm, {}, key); }),
              SealingError::Case::incorrectParameterSize);
    shortForm.resize(9 + 28);
    EXPECT_EQ(caseOf<SealingError>([&] { SecureLocalFileStore::openAuthenticated(shortForm, {}, key); }),
              SealingError::Case::authenticationFailure);
    try {
        SecureLocalFileStore::openAuthenticated(bytesFrom("no prefix"), {}, Bytes(31, 1));
        FAIL();
    } catch (const SecureLocalFileStoreError& error) {
        EXPECT_EQ(error.actualLength(), 31);
        EXPECT_STREQ(error.what(), "The local file encryption key is invalid (expected 32 bytes, got 31).");
    }
}

TEST(SecureLocalFileStoreTests, FilesAreSealedOwnerOnlyAndLegacyFilesOnlyInsideTheirRoot) {
    ScratchFolder folder;
    const fs::path root = folder.path() / "root";
    const fs::path nested = root / "a" / "b" / "file";
    SecureLocalFileStore::writeSealedFile(SecureLocalFileStore::seal(bytesFrom("hello"), key), nested);
    struct stat info {};
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(nested.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(SecureLocalFileStore::readSealedFile(nested, std::nullopt, key), bytesFrom("hello"));

    const fs::path legacy = root / "legacy";
    writeFile(legacy, "plain");
    fs::permissions(legacy,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(
        caseOf<SecureLocalFileStoreError>([&] { SecureLocalFileStore::readSealedFile(legacy, std::nullopt, key); }),
        SecureLocalFileStoreError::Case::invalidPayload);
    EXPECT_EQ(caseOf<SecureLocalFileStoreError>(
                  [&] { SecureLocalFileStore::readSealedFile(legacy, folder.path() / "elsewhere", key); }),
              SecureLocalFileStoreError::Case::invalidPayload);
    EXPECT_EQ(fileText(legacy), "plain");
    EXPECT_EQ(SecureLocalFileStore::readSealedFile(legacy, root, key), bytesFrom("plain"));
    EXPECT_TRUE(fileText(legacy).starts_with("VAREKENC1"));
    ASSERT_EQ(::stat(legacy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(SecureLocalFileStore::readSealedFile(legacy, root, key), bytesFrom("plain"));

    const fs::path link = root / "link";
    fs::create_symlink(nested, link);
    EXPECT_THROW(SecureLocalFileStore::readSealedFile(link, root, key), varek::foundation::BoundedFileReaderError);
    EXPECT_NO_THROW(SecureLocalFileStore::removeFile(root / "missing"));
}

// Sealed files are opened in the buffer they were read into; what comes back
// is the plaintext alone, and a damaged file still fails as the cipher says.
TEST(SecureLocalFileStoreTests, SealedFilesOpenInPlaceOnlyWhenIntact) {
    ScratchFolder folder;
    const fs::path file = folder.path() / "file";
    Bytes large(3 * 1024 * 1024 + 5);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<std::uint8_t>(i * 7);
    }
    const Bytes bound = bytesFrom("owner");
    for (const Bytes& plaintext : {Bytes{}, bytesFrom("x"), large}) {
        SecureLocalFileStore::writeSealedFile(SecureLocalFileStore::seal(plaintext, key, bound), file);
        EXPECT_EQ(SecureLocalFileStore::readSealedFile(file, std::nullopt, key, bound), plaintext);
        EXPECT_EQ(SecureLocalFileStore::open(SecureLocalFileStore::seal(plaintext, key), key), plaintext);
    }
    EXPECT_EQ(caseOf<SealingError>([&] { SecureLocalFileStore::readSealedFile(file, std::nullopt, key); }),
              SealingError::Case::authenticationFailure);
    std::string sealed = fileText(file);
    for (const std::size_t at : {std::size_t{9}, std::size_t{21}, sealed.size() - 1}) {
        std::string damaged = sealed;
        damaged[at] = static_cast<char>(damaged[at] ^ 1);
        writeFile(file, damaged);
        EXPECT_EQ(caseOf<SealingError>([&] { SecureLocalFileStore::readSealedFile(file, std::nullopt, key, bound); }),
                  SealingError::Case::authenticationFailure)
            << at;
    }
    writeFile(file, sealed.substr(0, 36));
    EXPECT_EQ(caseOf<SealingError>([&] { SecureLocalFileStore::readSealedFile(file, std::nullopt, key, bound); }),
              SealingError::Case::incorrectParameterSize);
}

TEST(SecureLocalFileStoreTests, ContainmentAsWrittenAndWithLinksResolved) {
    ScratchFolder folder;
    const fs::path r = folder.path() / "r";
    fs::create_directories(r / "a");
    fs::create_directories(folder.path() / "outside");
    fs::create_directory_symlink(folder.path() / "outside", r / "link");
    EXPECT_TRUE(isFileURLContained(r / "a/../b", r));
    EXPECT_TRUE(isFileURLContained(r / "a" / "x", r));
    EXPECT_FALSE(isFileURLContained(r / "../x", r));
    EXPECT_FALSE(isFileURLContained(r, r));
    EXPECT_FALSE(isFileURLContained(folder.path() / "r2" / "x", r));
    EXPECT_FALSE(isFileURLContained(r / "link" / "x", r));
}

TEST(SecureLocalFileStoreTests, TheKeyIsCreatedOnlyWhenTheKeyringSaysItIsAbsent) {
    auto keychain = std::make_shared<InMemoryKeychain>();
    SystemKeychain::shared().setKeychain(keychain);
    keychain->setFailure(KeychainError::Case::locked);
    EXPECT_EQ(caseOf<KeychainError>([] { SecureLocalFileStore::loadOrCreateKey(); }), KeychainError::Case::locked);
    keychain->setFailure(std::nullopt);
    EXPECT_EQ(keychain->read({"", SystemKeychain::localFileKeyAccount}), std::nullopt); // nothing was created

    const Bytes first = SecureLocalFileStore::loadOrCreateKey();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(SecureLocalFileStore::loadOrCreateKey(), first);

    keychain->set({"", SystemKeychain::localFileKeyAccount}, Bytes(16, 1), "key");
    EXPECT_EQ(caseOf<SecureLocalFileStoreError>([] { SecureLocalFileStore::loadOrCreateKey(); }),
              SecureLocalFileStoreError::Case::invalidKeyLength);
    EXPECT_EQ(keychain->read({"", SystemKeychain::localFileKeyAccount}), Bytes(16, 1)); // left as it was
    SystemKeychain::shared().setKeychain(nullptr);
}

// A keychain that separate processes share through a folder; like the
// keyring's, its add is a look followed by a store.
class FolderKeychain : public varek::platform::Keychain {
public:
    explicit FolderKeychain(fs::path folder) : folder_(std::move(folder)) {}
    std::optional<Bytes> read(const varek::platform::KeychainItem& item) override {
        if (!fs::exists(file(item))) {
            return std::nullopt;
        }
        const std::string text = fileText(file(item));
        return Bytes(text.begin(), text.end());
    }
    bool add(const varek::platform::KeychainItem& item, const Bytes& value, const std::string& label) override {
        if (read(item)) {
            return false;
        }
        set(item, value, label);
        return true;
    }
    void set(const varek::platform::KeychainItem& item, const Bytes& value, const std::string&) override {
        writeFile(file(item), std::string(value.begin(), value.end()));
    }
    bool remove(const varek::platform::KeychainItem& item) override { return fs::remove(file(item)); }

private:
    fs::path file(const varek::platform::KeychainItem& item) const { return folder_ / item.qualifiedAccount(); }
    fs::path folder_;
};

// Whether `pid` waits for a lock (a "->" line of /proc/locks).
bool isWaitingForALock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(" " + std::to_string(pid) + " ") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A second process that finds no key while the first one is creating it
// waits, and then takes the first one's key instead of storing its own.
TEST(SecureLocalFileStoreTests, ProcessesStartingTogetherShareOneKey) {
    ScratchFolder folder;
    auto keychain = std::make_shared<FolderKeychain>(folder.path());
    SystemKeychain::shared().setKeychain(keychain);
    const fs::path lockFile = SecureLocalFileStore::keyCreationLockFile();
    varek::platform::AppPaths::ensurePrivateDirectory(lockFile.parent_path());
    const int held = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0); // the first process, in the middle of creating its key

    const fs::path childKey = folder.path() / "child-key";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(held); // the lock is the first process's, not this one's
        const Bytes key = SecureLocalFileStore::loadOrCreateKey();
        writeFile(childKey, std::string(key.begin(), key.end()));
        ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    bool exited = false;
    while (!isWaitingForALock(child) && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        std::this_thread::yield();
    }
    EXPECT_FALSE(exited) << "the second process made a key without waiting for the first";
    const Bytes first(32, 0x17);
    keychain->set({"", SystemKeychain::localFileKeyAccount}, first, "key");
    ::close(held);
    if (!exited) {
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fileText(childKey), std::string(first.begin(), first.end()));
    EXPECT_EQ(keychain->read({"", SystemKeychain::localFileKeyAccount}), first);
    SystemKeychain::shared().setKeychain(nullptr);
}

} // namespace
