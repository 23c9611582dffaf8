#include "varek/store/SecureAttachmentFileStore.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/PerformanceSignposts.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/store/SecureLocalFileStore.h"
#include "varek/store/TextFolding.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_set>

namespace varek::store {

namespace fs = std::filesystem;
using foundation::CancellationError;
using Error = SecureAttachmentFileStoreError;

namespace {

// Shared by a queue step's work item and the cancellation handler of the
// calling task; the lock is never held while the body runs.
class CancellationState {
public:
    void cancel() {
        const std::lock_guard guard(lock_);
        cancelled_ = true;
    }
    bool isCancelled() {
        const std::lock_guard guard(lock_);
        return cancelled_;
    }

private:
    std::mutex lock_;
    bool cancelled_ = false;
};

asio::awaitable<bool> taskIsCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Runs `work` with the caller's automatic cancellation checks off, so that
// the store decides where cancellation counts: a clean-up step must still
// run after it. The caller's setting is restored on every way out.
template <typename T>
asio::awaitable<T> underOwnCancellationChecks(asio::awaitable<T> work) {
    const bool previous = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            result = true;
        } else {
            result = co_await std::move(work);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await asio::this_coro::throw_if_cancelled(previous);
    if (failure) {
        std::rethrow_exception(failure);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*result);
    }
}

// The caller's executor, counted as outstanding work until the queue has
// handed the result back and let go of it: the caller's event loop must not
// end (and its executor die) while the queue thread still holds a copy.
template <typename Handler>
asio::any_io_executor callerWork(const Handler& handler) {
    return asio::prefer(asio::any_io_executor(asio::get_associated_executor(handler)),
                        asio::execution::outstanding_work.tracked);
}

// Canonically equivalent texts compare equal in this form.
std::string canonical(std::string_view text) { return foldText(text, foldNone); }

void wipe(Bytes& bytes) {
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    bytes.clear();
}

} // namespace

Bytes SecureAttachmentOwner::associatedData() const {
    const std::string text = std::string(contextLabel) + accountID.toString() + "|" + recordID.toString();
    return Bytes(text.begin(), text.end());
}

SecureAttachmentFileStoreOperations SecureAttachmentFileStoreOperations::standard() {
    SecureAttachmentFileStoreOperations operations;
    operations.secureWrite = [](const Bytes& plaintext, const fs::path& file, const Bytes& associatedData) {
        const Bytes key = SecureLocalFileStore::loadOrCreateKey();
        SecureLocalFileStore::writeSealedFile(SecureLocalFileStore::seal(plaintext, key, associatedData), file);
    };
    operations.secureRead = [](const fs::path& file, const std::optional<fs::path>& legacyRoot,
                               const Bytes& associatedData) {
        return SecureLocalFileStore::readSealedFile(file, legacyRoot, SecureLocalFileStore::loadOrCreateKey(),
                                                    associatedData);
    };
    operations.createDirectory = [](const fs::path& directory) {
        SecureLocalFileStore::hardenFileAttributes(directory);
    };
    operations.removeItemIfExists = [](const fs::path& item) { SecureLocalFileStore::removeFile(item); };
    operations.fileExists = [](const fs::path& item) {
        std::error_code error;
        return fs::exists(item, error);
    };
    operations.directoryContents = [](const fs::path& directory) {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(directory)) {
            if (!entry.path().filename().string().starts_with(".")) {
                entries.push_back(entry.path());
            }
        }
        return entries;
    };
    return operations;
}

SecureAttachmentFileStore::SecureAttachmentFileStore(std::string label, SecureAttachmentFileStoreOperations operations)
    : label_(std::move(label)), operations_(std::move(operations)) {}

SecureAttachmentFileStore::~SecureAttachmentFileStore() { queue_.join(); }

SecureAttachmentFileStore& SecureAttachmentFileStore::shared() {
    static SecureAttachmentFileStore store("com.tl7-kobalt.varek.secure-attachment-file-store",
                                           SecureAttachmentFileStoreOperations::standard());
    return store;
}

bool SecureAttachmentFileStore::isValidAttachmentFilename(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
           !foundation::containsControlCharacter(name);
}

std::int64_t SecureAttachmentFileStore::validateWriteRequest(const SecureAttachmentWriteRequest& request) {
    if (request.maximumFileCount < 0 || request.maximumFileByteCount < 0 ||
        request.maximumFileByteCount > maximumFileBytes || request.maximumTotalByteCount < 0) {
        throw Error::of(Error::Case::invalidLimit);
    }
    if (static_cast<std::int64_t>(request.files.size()) > request.maximumFileCount) {
        throw Error::tooManyFiles(request.maximumFileCount);
    }
    if (!isFileURLContained(request.destinationDirectory, request.rootDirectory)) {
        throw Error::of(Error::Case::invalidStorageLocation);
    }
    std::unordered_set<std::string> keys;
    std::int64_t total = 0;
    for (const auto& file : request.files) {
        if (!isValidAttachmentFilename(file.filename) || !keys.insert(foldText(file.filename, foldCase)).second) {
            throw Error::invalidFilename(file.filename);
        }
        const auto size = static_cast<std::int64_t>(file.data.size());
        if (size > request.maximumFileByteCount) {
            throw Error::fileTooLarge(file.filename, request.maximumFileByteCount);
        }
        if (total > std::numeric_limits<std::int64_t>::max() - size || total + size > request.maximumTotalByteCount) {
            throw Error::totalTooLarge(request.maximumTotalByteCount);
        }
        total += size;
    }
    return total;
}

asio::awaitable<void> SecureAttachmentFileStore::perform(std::function<void()> body) {
    CancellationState state;
    if (co_await taskIsCancelled()) {
        state.cancel();
    }
    std::exception_ptr failure;
    // The initiation captures plain pointers: this frame outlives the step.
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [queue = queue_.get_executor(), state = &state, body = &body, failure = &failure](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                slot.assign([state](asio::cancellation_type) { state->cancel(); });
            }
            auto caller = callerWork(handler);
            asio::post(queue, [state, body, failure, caller, handler = std::move(handler)]() mutable {
                if (state->isCancelled()) {
                    *failure = std::make_exception_ptr(CancellationError());
                } else {
                    try {
                        (*body)();
                    } catch (...) {
                        *failure = std::current_exception();
                    }
                    if (!*failure && state->isCancelled()) {
                        *failure = std::make_exception_ptr(CancellationError());
                    }
                }
                asio::post(caller, [handler = std::move(handler)]() mutable {
                    auto slot = asio::get_associated_cancellation_slot(handler);
                    if (slot.is_connected()) {
                        slot.clear();
                    }
                    std::move(handler)();
                });
            });
        },
        asio::use_awaitable);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

asio::awaitable<void> SecureAttachmentFileStore::performIgnoringCancellation(std::function<void()> body) {
    std::exception_ptr failure;
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [queue = queue_.get_executor(), body = &body, failure = &failure](auto handler) {
            auto caller = callerWork(handler);
            asio::post(queue, [body, failure, caller, handler = std::move(handler)]() mutable {
                try {
                    (*body)();
                } catch (...) {
                    *failure = std::current_exception();
                }
                asio::post(caller, [handler = std::move(handler)]() mutable { std::move(handler)(); });
            });
        },
        asio::use_awaitable);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void SecureAttachmentFileStore::removeItem(const SecureAttachmentRemoveRequest& request) const {
    if (!isFileURLContained(request.itemURL, request.rootDirectory)) {
        throw Error::of(Error::Case::invalidStorageLocation);
    }
    operations_.removeItemIfExists(request.itemURL);
}

asio::awaitable<std::vector<SecureAttachmentStoredFile>>
SecureAttachmentFileStore::write(SecureAttachmentWriteRequest request, SecureAttachmentProgressHandler progress) {
    co_return co_await underOwnCancellationChecks(writeFiles(std::move(request), std::move(progress)));
}

asio::awaitable<std::vector<SecureAttachmentStoredFile>>
SecureAttachmentFileStore::writeFiles(SecureAttachmentWriteRequest request, SecureAttachmentProgressHandler progress) {
    const foundation::SignpostScope interval(foundation::PerformanceInterval::secureAttachmentWrite);
    std::int64_t total = 0;
    co_await perform([&] {
        total = validateWriteRequest(request);
        if (operations_.fileExists(request.destinationDirectory)) {
            throw Error::of(Error::Case::destinationAlreadyExists);
        }
    });

    const Bytes associatedData = request.owner.associatedData();
    std::vector<SecureAttachmentStoredFile> stored;
    std::exception_ptr failure;
    try {
        co_await perform([&] {
            if (operations_.fileExists(request.destinationDirectory)) {
                throw Error::of(Error::Case::destinationAlreadyExists);
            }
            operations_.createDirectory(request.rootDirectory);
            operations_.createDirectory(request.destinationDirectory);
        });
        std::int64_t completed = 0;
        for (const auto& file : request.files) {
            SecureAttachmentStoredFile record;
            co_await perform([&] {
                const fs::path url = request.destinationDirectory / file.filename;
                if (!isFileURLContained(url, request.rootDirectory)) {
                    throw Error::of(Error::Case::invalidStorageLocation);
                }
                operations_.secureWrite(file.data, url, associatedData);
                record = {file.id, file.filename, url, static_cast<std::int64_t>(file.data.size())};
            });
            completed += record.plaintextByteCount;
            stored.push_back(std::move(record));
            if (progress) {
                co_await progress({SecureAttachmentProgress::Operation::write, static_cast<std::int64_t>(stored.size()),
                                   static_cast<std::int64_t>(request.files.size()), completed, total});
            }
            if (co_await taskIsCancelled()) {
                throw CancellationError();
            }
        }
    } catch (const Error& error) {
        if (error.kind() == Error::Case::destinationAlreadyExists) {
            throw; // someone else's directory: left as it is
        }
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await performIgnoringCancellation([&] { operations_.removeItemIfExists(request.destinationDirectory); });
        } catch (...) {
            // The step's own error is what the caller needs; a directory the
            // clean-up could not remove holds only sealed files.
        }
        std::rethrow_exception(failure);
    }
    co_return stored;
}

asio::awaitable<Bytes> SecureAttachmentFileStore::read(SecureAttachmentReadRequest request,
                                                       SecureAttachmentProgressHandler progress) {
    co_return co_await underOwnCancellationChecks(readFile(std::move(request), std::move(progress)));
}

asio::awaitable<Bytes> SecureAttachmentFileStore::readFile(SecureAttachmentReadRequest request,
                                                           SecureAttachmentProgressHandler progress) {
    const foundation::SignpostScope interval(foundation::PerformanceInterval::secureAttachmentRead);
    Bytes plaintext;
    co_await perform([&] {
        if (request.maximumPlaintextByteCount < 0 || request.maximumPlaintextByteCount > maximumFileBytes) {
            throw Error::of(Error::Case::invalidLimit);
        }
        if (!isFileURLContained(request.fileURL, request.rootDirectory)) {
            throw Error::of(Error::Case::invalidStorageLocation);
        }
        if (!operations_.fileExists(request.fileURL)) {
            throw Error::of(Error::Case::fileNotFound);
        }
        plaintext = operations_.secureRead(
            request.fileURL,
            request.migrateLegacyPlaintext ? std::optional<fs::path>(request.rootDirectory) : std::nullopt,
            request.owner.associatedData());
        if (static_cast<std::int64_t>(plaintext.size()) > request.maximumPlaintextByteCount) {
            wipe(plaintext);
            throw Error::fileTooLarge(request.fileURL.filename().string(), request.maximumPlaintextByteCount);
        }
    });
    const auto size = static_cast<std::int64_t>(plaintext.size());
    if (progress) {
        co_await progress({SecureAttachmentProgress::Operation::read, 1, 1, size, size});
    }
    if (co_await taskIsCancelled()) {
        wipe(plaintext);
        throw CancellationError();
    }
    co_return plaintext;
}

asio::awaitable<void> SecureAttachmentFileStore::remove(fs::path directory, std::string prefix) {
    co_await underOwnCancellationChecks(removeByPrefix(std::move(directory), std::move(prefix)));
}

asio::awaitable<void> SecureAttachmentFileStore::removeByPrefix(fs::path directory, std::string prefix) {
    if (prefix.empty() || prefix.find_first_of("/\\") != std::string::npos) {
        throw Error::invalidFilename(prefix);
    }
    std::vector<fs::path> entries;
    co_await perform([&] {
        if (!operations_.fileExists(directory)) {
            return;
        }
        const std::string wanted = canonical(prefix);
        for (auto& entry : operations_.directoryContents(directory)) {
            if (canonical(entry.filename().string()).starts_with(wanted)) {
                entries.push_back(std::move(entry));
            }
        }
    });
    for (const auto& entry : entries) {
        co_await perform([&] { removeItem({entry, directory}); });
        if (co_await taskIsCancelled()) {
            throw CancellationError();
        }
    }
}

asio::awaitable<void> SecureAttachmentFileStore::removeItems(fs::path directory, fs::path rootDirectory,
                                                             std::set<fs::path> keptFiles) {
    co_await underOwnCancellationChecks(prune(std::move(directory), std::move(rootDirectory), std::move(keptFiles)));
}

asio::awaitable<void> SecureAttachmentFileStore::prune(fs::path directory, fs::path rootDirectory,
                                                       std::set<fs::path> keptFiles) {
    std::vector<fs::path> entries;
    co_await perform([&] {
        if (!isFileURLContained(directory, rootDirectory)) {
            throw Error::of(Error::Case::invalidStorageLocation);
        }
        if (operations_.fileExists(directory)) {
            entries = operations_.directoryContents(directory);
        }
    });
    std::vector<std::string> kept;
    for (const auto& file : keptFiles) {
        kept.push_back(canonical(file.lexically_normal().string()));
    }
    for (const auto& entry : entries) {
        const std::string path = canonical(entry.lexically_normal().string());
        const bool keep = std::any_of(kept.begin(), kept.end(),
                                      [&](const std::string& k) { return k == path || k.starts_with(path + "/"); });
        if (keep) {
            continue;
        }
        co_await perform([&] { removeItem({entry, rootDirectory}); });
        if (co_await taskIsCancelled()) {
            throw CancellationError();
        }
    }
}

asio::awaitable<void> SecureAttachmentFileStore::performIgnoringCancellation(SecureAttachmentRemoveRequest request) {
    co_await underOwnCancellationChecks(
        performIgnoringCancellation(std::function<void()>([this, &request] { removeItem(request); })));
}

} // namespace varek::store
