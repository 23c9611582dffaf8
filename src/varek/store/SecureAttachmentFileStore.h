#pragma once
// Sealed copies of attachments waiting for a later step (a queued outgoing
// message, a draft). Requests are validated (names, counts, sizes, every path
// inside the caller's root), and all file work runs one piece at a time on
// the store's own serial queue, never on a caller's thread: callers suspend
// and resume on their own executor. A task's cancellation reaches work still
// waiting on the queue and refuses a result finished after it; a half-written
// batch is removed, and that clean-up finishes even under cancellation.
//
// Plaintext exists only in memory; on disk every file is in the sealed file
// form, bound to the owner the caller names in each request. The store keeps
// no record of what the files belong to.

#include "varek/foundation/Async.h"
#include "varek/store/SecureAttachmentFileStoreError.h"
#include "varek/store/Value.h"

#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varek::store {

// The account and the record (outbox item, draft) a file belongs to. Each
// file is sealed bound to its owner, as the sealed payloads are bound to their
// rows, so a file copied over from another owner's folder fails to open.
struct SecureAttachmentOwner {
    static constexpr std::string_view contextLabel = "varek.secure-attachment-file:";
    Uuid accountID;
    Uuid recordID;
    // The label, the account, "|", the record.
    Bytes associatedData() const;
};

struct SecureAttachmentWriteFile {
    Uuid id;
    std::string filename;
    Bytes data;
};

struct SecureAttachmentWriteRequest {
    std::filesystem::path rootDirectory;
    std::filesystem::path destinationDirectory; // inside the root; must not exist yet
    std::vector<SecureAttachmentWriteFile> files;
    std::int64_t maximumFileCount = 0;
    std::int64_t maximumFileByteCount = 0; // at most 25 MiB
    std::int64_t maximumTotalByteCount = 0;
    SecureAttachmentOwner owner;
};

struct SecureAttachmentStoredFile {
    Uuid id;
    std::string filename;
    std::filesystem::path fileURL;
    std::int64_t plaintextByteCount = 0;
    friend bool operator==(const SecureAttachmentStoredFile&, const SecureAttachmentStoredFile&) = default;
};

struct SecureAttachmentReadRequest {
    std::filesystem::path fileURL;
    std::filesystem::path rootDirectory;
    std::int64_t maximumPlaintextByteCount = 0; // at most 25 MiB
    // A plaintext file left by an older version is sealed in place as it is read.
    bool migrateLegacyPlaintext = false;
    SecureAttachmentOwner owner;
};

struct SecureAttachmentRemoveRequest {
    std::filesystem::path itemURL;
    std::filesystem::path rootDirectory;
};

struct SecureAttachmentProgress {
    enum class Operation { write, read };
    Operation operation = Operation::write;
    std::int64_t completedFileCount = 0;
    std::int64_t totalFileCount = 0;
    std::int64_t completedByteCount = 0;
    std::int64_t totalByteCount = 0;
    friend bool operator==(const SecureAttachmentProgress&, const SecureAttachmentProgress&) = default;
};

// Awaited in the caller's context after each file.
using SecureAttachmentProgressHandler = std::function<asio::awaitable<void>(SecureAttachmentProgress)>;

// The file functions the queue work calls; tests replace them to inject
// failures or hold a step.
struct SecureAttachmentFileStoreOperations {
    // `associatedData` is the owner's (SecureAttachmentOwner::associatedData).
    std::function<void(const Bytes& plaintext, const std::filesystem::path& file, const Bytes& associatedData)>
        secureWrite;
    std::function<Bytes(const std::filesystem::path& file, const std::optional<std::filesystem::path>& legacyRoot,
                        const Bytes& associatedData)>
        secureRead;
    std::function<void(const std::filesystem::path& directory)> createDirectory;
    std::function<void(const std::filesystem::path& item)> removeItemIfExists;
    std::function<bool(const std::filesystem::path& item)> fileExists;
    // Shallow, hidden entries skipped.
    std::function<std::vector<std::filesystem::path>(const std::filesystem::path& directory)> directoryContents;

    // Sealing with the keychain-held local file key (fetched for every file).
    static SecureAttachmentFileStoreOperations standard();
};

class SecureAttachmentFileStore {
public:
    static constexpr std::int64_t maximumFileBytes = 26214400; // 25 MiB

    SecureAttachmentFileStore(std::string label, SecureAttachmentFileStoreOperations operations);
    ~SecureAttachmentFileStore();
    SecureAttachmentFileStore(const SecureAttachmentFileStore&) = delete;
    SecureAttachmentFileStore& operator=(const SecureAttachmentFileStore&) = delete;

    static SecureAttachmentFileStore& shared();
    const std::string& label() const { return label_; }

    // Writes every file sealed into the new destination directory and returns
    // them in request order. Any failure after the directory was made removes
    // it again (except destinationAlreadyExists, whose directory is not ours).
    asio::awaitable<std::vector<SecureAttachmentStoredFile>> write(SecureAttachmentWriteRequest request,
                                                                   SecureAttachmentProgressHandler progress = {});

    asio::awaitable<Bytes> read(SecureAttachmentReadRequest request, SecureAttachmentProgressHandler progress = {});

    // Removes the directory's entries whose names begin with `prefix`.
    asio::awaitable<void> remove(std::filesystem::path directory, std::string prefix);
    // Removes the directory's entries except the kept files and the folders
    // that hold them (shallow).
    asio::awaitable<void> removeItems(std::filesystem::path directory, std::filesystem::path rootDirectory,
                                      std::set<std::filesystem::path> keptFiles);
    // Removes one item and finishes even when the calling task is cancelled.
    asio::awaitable<void> performIgnoringCancellation(SecureAttachmentRemoveRequest request);

    // Throws SecureAttachmentFileStoreError; returns the total byte count.
    static std::int64_t validateWriteRequest(const SecureAttachmentWriteRequest& request);
    static bool isValidAttachmentFilename(std::string_view name);

private:
    asio::awaitable<std::vector<SecureAttachmentStoredFile>> writeFiles(SecureAttachmentWriteRequest request,
                                                                        SecureAttachmentProgressHandler progress);
    asio::awaitable<Bytes> readFile(SecureAttachmentReadRequest request, SecureAttachmentProgressHandler progress);
    asio::awaitable<void> removeByPrefix(std::filesystem::path directory, std::string prefix);
    asio::awaitable<void> prune(std::filesystem::path directory, std::filesystem::path rootDirectory,
                                std::set<std::filesystem::path> keptFiles);

    // One work item on the queue. The cancellable form skips a body still
    // waiting when the task is cancelled, and refuses the result of one that
    // finished after it (its effects on disk stay).
    asio::awaitable<void> perform(std::function<void()> body);
    asio::awaitable<void> performIgnoringCancellation(std::function<void()> body);
    void removeItem(const SecureAttachmentRemoveRequest& request) const;

    std::string label_;
    SecureAttachmentFileStoreOperations operations_;
    asio::thread_pool queue_{1};
};

} // namespace varek::store
