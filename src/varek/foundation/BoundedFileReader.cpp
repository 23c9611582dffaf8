#include "varek/foundation/BoundedFileReader.h"

#include "varek/foundation/ByteCountFormatter.h"
#include "varek/foundation/ErrnoText.h"
#include "varek/foundation/FileDescriptor.h"
#include "varek/foundation/Localization.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varek::foundation {

namespace {

using Case = BoundedFileReaderError::Case;

[[noreturn]] void fail(Case kind, std::int64_t payload = 0) { throw BoundedFileReaderError(kind, payload); }

struct Snapshot {
    dev_t device;
    ino_t inode;
    mode_t mode;
    off_t size;
    timespec modified;
    timespec changed;

    friend bool operator==(const Snapshot& a, const Snapshot& b) {
        return a.device == b.device && a.inode == b.inode && a.mode == b.mode && a.size == b.size &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
               a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
    }
};

Snapshot snapshotOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail(Case::metadataReadFailed, errno);
    }
    return Snapshot{info.st_dev, info.st_ino, info.st_mode, info.st_size, info.st_mtim, info.st_ctim};
}

ssize_t readRetrying(int fd, std::uint8_t* buffer, std::size_t length) {
    for (;;) {
        const ssize_t count = ::read(fd, buffer, length);
        if (count >= 0) {
            return count;
        }
        if (errno != EINTR) {
            fail(Case::readFailed, errno);
        }
    }
}

std::string withReason(std::string_view key, std::string_view englishDefault, std::int64_t number) {
    return Localization::format(key, englishDefault, {errnoText(static_cast<int>(number))});
}

} // namespace

BoundedFileReaderError::BoundedFileReaderError(Case kind, std::int64_t payload)
    : kind_(kind), payload_(payload), what_(description()) {}

std::string BoundedFileReaderError::description() const {
    switch (kind_) {
    case Case::fileTooLarge:
        return Localization::format("file_reader.error.too_large_format", "The file is larger than the %@ limit.",
                                    {formatByteCount(payload_)});
    case Case::openFailed:
        return withReason("file_reader.error.open_failed_format", "The file could not be opened: %@.", payload_);
    case Case::metadataReadFailed:
        return withReason("file_reader.error.inspect_failed_format", "The file could not be inspected: %@.", payload_);
    case Case::readFailed:
        return withReason("file_reader.error.read_failed_format", "The file could not be read: %@.", payload_);
    case Case::invalidMaximumSize:
        return Localization::text("file_reader.error.invalid_size_limit", "The file size limit is invalid.");
    case Case::symbolicLinkNotAllowed:
        return Localization::text("file_reader.error.symbolic_link",
                                  "Symbolic links cannot be imported. Choose the original file instead.");
    case Case::notRegularFile:
        return Localization::text("file_reader.error.regular_file_only",
                                  "Only regular files can be imported; folders, devices, and pipes are not supported.");
    case Case::fileChangedDuringRead: break;
    }
    return Localization::text(
        "file_reader.error.changed_during_read",
        "The file changed while it was being read. Try again after it is no longer being modified.");
}

std::vector<std::uint8_t> BoundedFileReader::readData(const std::filesystem::path& path, std::int64_t maxBytes,
                                                      std::int64_t chunkSize, const std::function<void()>& beforeRead) {
    if (maxBytes < 0 || chunkSize < 1) {
        fail(Case::invalidMaximumSize);
    }
    // Non-blocking, so that opening a pipe without a writer cannot hang; the
    // type check below refuses it anyway.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(errno == ELOOP ? Case::symbolicLinkNotAllowed : Case::openFailed, errno == ELOOP ? 0 : errno);
    }
    const FileDescriptor file(fd);

    const Snapshot before = snapshotOf(fd);
    if (!S_ISREG(before.mode)) {
        fail(Case::notRegularFile);
    }
    if (before.size < 0) {
        fail(Case::metadataReadFailed, EINVAL);
    }
    if (before.size > maxBytes) {
        fail(Case::fileTooLarge, maxBytes);
    }
    if (beforeRead) {
        beforeRead();
    }

    const auto size = static_cast<std::size_t>(before.size);
    std::vector<std::uint8_t> data;
    data.reserve(size);
    std::vector<std::uint8_t> buffer(
        std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(chunkSize), size)));
    while (data.size() < size) {
        const std::size_t wanted = std::min(buffer.size(), size - data.size());
        const ssize_t count = readRetrying(fd, buffer.data(), wanted);
        if (count == 0) {
            fail(Case::fileChangedDuringRead);
        }
        data.insert(data.end(), buffer.begin(), buffer.begin() + count);
    }
    // A byte past the size, or any change of the file's identity, size or
    // times, means a writer was at work: the copy may be torn.
    const ssize_t extra = readRetrying(fd, buffer.data(), 1);
    const Snapshot after = snapshotOf(fd);
    if (after.size > maxBytes) {
        fail(Case::fileTooLarge, maxBytes);
    }
    if (extra != 0 || !(after == before)) {
        fail(Case::fileChangedDuringRead);
    }
    return data;
}

} // namespace varek::foundation
