#include "ostrel/mime/MailFileReader.h"

#include "ostrel/mime/TextUtilities.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ostrel::mime {

namespace {

std::string describe(MailFileReaderError::Kind kind, std::int64_t payload) {
    using Kind = MailFileReaderError::Kind;
    const auto systemText = [&] { return std::string(std::strerror(static_cast<int>(payload))); };
    switch (kind) {
    case Kind::fileTooLarge: return "The attachment is larger than the " + formattedFileSize(payload) + " limit.";
    case Kind::openFailed: return "The attachment could not be opened: " + systemText() + ".";
    case Kind::metadataReadFailed: return "The attachment could not be inspected: " + systemText() + ".";
    case Kind::readFailed: return "The attachment could not be read: " + systemText() + ".";
    case Kind::invalidMaximumSize: return "The attachment size limit is invalid.";
    case Kind::symbolicLinkNotAllowed: return "Symbolic links cannot be attached. Choose the original file instead.";
    case Kind::notRegularFile: return "Only regular files can be attached.";
    case Kind::fileChangedDuringRead: return "The attachment changed while it was being read.";
    }
    return "The attachment could not be read.";
}

struct Snapshot {
    dev_t device;
    ino_t inode;
    mode_t mode;
    std::int64_t size;
    timespec modified;
    timespec changed;

    bool matches(const Snapshot& other) const {
        return device == other.device && inode == other.inode && mode == other.mode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

Snapshot fileSnapshot(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        throw MailFileReaderError::withCode(MailFileReaderError::Kind::metadataReadFailed, errno);
    }
    return {status.st_dev,  status.st_ino, status.st_mode, static_cast<std::int64_t>(status.st_size),
            status.st_mtim, status.st_ctim};
}

class Descriptor {
public:
    explicit Descriptor(int value) : value_(value) {}
    ~Descriptor() { ::close(value_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return value_; }

private:
    int value_;
};

ssize_t readRetrying(int descriptor, char* buffer, std::size_t count) {
    while (true) {
        const auto n = ::read(descriptor, buffer, count);
        if (n >= 0) {
            return n;
        }
        if (errno != EINTR) {
            throw MailFileReaderError::withCode(MailFileReaderError::Kind::readFailed, errno);
        }
    }
}

} // namespace

MailFileReaderError::MailFileReaderError(Kind kind, std::int64_t payload, const std::string& description)
    : std::runtime_error(description), kind_(kind), payload_(payload) {}

MailFileReaderError::MailFileReaderError(Kind kind) : MailFileReaderError(kind, 0, describe(kind, 0)) {}

MailFileReaderError MailFileReaderError::fileTooLarge(std::int64_t maximumSize) {
    return MailFileReaderError(Kind::fileTooLarge, maximumSize, describe(Kind::fileTooLarge, maximumSize));
}

MailFileReaderError MailFileReaderError::withCode(Kind kind, int code) {
    return MailFileReaderError(kind, code, describe(kind, code));
}

std::string MailFileReader::read(const std::filesystem::path& location, std::int64_t maximumSize) {
    using Kind = MailFileReaderError::Kind;
    if (maximumSize < 0) {
        throw MailFileReaderError(Kind::invalidMaximumSize);
    }
    if (location.empty()) {
        throw MailFileReaderError::withCode(Kind::openFailed, EINVAL);
    }
    const int opened = ::open(location.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) {
        const int code = errno;
        if (code == ELOOP) {
            throw MailFileReaderError(Kind::symbolicLinkNotAllowed);
        }
        throw MailFileReaderError::withCode(Kind::openFailed, code);
    }
    const Descriptor descriptor(opened);
    const auto before = fileSnapshot(descriptor.get());
    if (!S_ISREG(before.mode)) {
        throw MailFileReaderError(Kind::notRegularFile);
    }
    if (before.size < 0) {
        throw MailFileReaderError::withCode(Kind::metadataReadFailed, EINVAL);
    }
    if (maximumSize < before.size) {
        throw MailFileReaderError::fileTooLarge(maximumSize);
    }
    const auto expected = static_cast<std::size_t>(before.size);
    std::string content;
    content.reserve(expected);
    std::vector<char> chunk(std::clamp<std::size_t>(expected, 1, chunkSize));
    while (content.size() < expected) {
        const auto wanted = std::min(expected - content.size(), chunk.size());
        const auto n = readRetrying(descriptor.get(), chunk.data(), wanted);
        if (n == 0) {
            throw MailFileReaderError(Kind::fileChangedDuringRead);
        }
        content.append(chunk.data(), static_cast<std::size_t>(n));
    }
    char probe = 0;
    const auto extra = readRetrying(descriptor.get(), &probe, 1);
    const auto after = fileSnapshot(descriptor.get());
    if (maximumSize < after.size) {
        throw MailFileReaderError::fileTooLarge(maximumSize);
    }
    if (extra > 0 || !before.matches(after)) {
        throw MailFileReaderError(Kind::fileChangedDuringRead);
    }
    return content;
}

} // namespace ostrel::mime
