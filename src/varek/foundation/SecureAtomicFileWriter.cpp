#include "varek/foundation/SecureAtomicFileWriter.h"

#include "varek/foundation/ErrnoText.h"
#include "varek/foundation/FileDescriptor.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/SecureRandom.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace varek::foundation {

namespace {

using WriterCase = SecureAtomicFileWriterError::Case;

constexpr int maximumNameAttempts = 16;
constexpr std::string_view agentName = "Varek";
constexpr std::string_view bundleIdentifier = "com.tl7-kobalt.varek";

std::string caseText(WriterCase kind) {
    switch (kind) {
    case WriterCase::temporaryFileCreationFailed:
        return Localization::text("secure_file.error.temporary_creation",
                                  "A secure temporary file could not be created");
    case WriterCase::permissionUpdateFailed:
        return Localization::text("secure_file.error.permissions", "The temporary file could not be protected");
    case WriterCase::writeFailed: return Localization::text("secure_file.error.write", "The file could not be written");
    case WriterCase::synchronizationFailed:
        return Localization::text("secure_file.error.synchronize", "The file could not be synchronized");
    case WriterCase::closeFailed: return Localization::text("secure_file.error.close", "The file could not be closed");
    case WriterCase::replacementFailed:
        return Localization::text("secure_file.error.replace", "The destination file could not be replaced");
    case WriterCase::quarantineFailed:
        return Localization::text("secure_file.error.quarantine", "The downloaded file could not be quarantined");
    case WriterCase::invalidDestination: break;
    }
    return Localization::text("secure_file.error.invalid_destination", "The destination file is invalid.");
}

[[noreturn]] void fail(WriterCase kind, int number) { throw SecureAtomicFileWriterError(kind, number); }

int retryingOnInterrupt(const auto& call) {
    int result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// The quarantine facts (what kind of mark, which agent, which bundle, when)
// as one URI, since the attribute holds a single URL.
std::string quarantineValue() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return "varek:quarantine?type=download&agent=" + std::string(agentName) +
           "&bundle=" + std::string(bundleIdentifier) + "&time=" + stamp;
}

// Owns the open temporary file until it has its final name; any way out
// before that closes and removes it.
class TemporaryFile {
public:
    TemporaryFile(int folder, std::string name, int fd) : folder_(folder), name_(std::move(name)), fd_(fd) {}
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!name_.empty()) {
            ::unlinkat(folder_, name_.c_str(), 0);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    void close() {
        const int fd = fd_;
        fd_ = -1;
        // A failed close may not be retried on Linux: the descriptor is gone.
        if (::close(fd) != 0 && errno != EINTR) {
            fail(WriterCase::closeFailed, errno);
        }
    }
    // The name now belongs to the destination (rename) or must go (link).
    void release() { name_.clear(); }

private:
    int folder_;
    std::string name_;
    int fd_;
};

FileDescriptor openFolder(const std::filesystem::path& path) {
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail(WriterCase::temporaryFileCreationFailed, errno);
    }
    return FileDescriptor(fd);
}

TemporaryFile createTemporary(const FileDescriptor& folder, const std::function<std::string()>& nextName) {
    for (int attempt = 0; attempt < maximumNameAttempts; ++attempt) {
        std::string name = nextName();
        const int fd = retryingOnInterrupt([&] {
            return ::openat(folder.get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        });
        if (fd >= 0) {
            return TemporaryFile(folder.get(), std::move(name), fd);
        }
        if (errno != EEXIST) {
            fail(WriterCase::temporaryFileCreationFailed, errno);
        }
    }
    fail(WriterCase::temporaryFileCreationFailed, EEXIST);
}

void writeAll(int fd, std::span<const std::uint8_t> data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(fd, data.data() + written, data.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(WriterCase::writeFailed, errno);
        }
        if (count == 0) {
            fail(WriterCase::writeFailed, EIO);
        }
        written += static_cast<std::size_t>(count);
    }
}

void markQuarantined(int fd) {
    const std::string value = quarantineValue();
    if (::fsetxattr(fd, SecureAtomicFileWriter::quarantineAttribute, value.data(), value.size(), 0) != 0) {
        // A file system without user attributes takes no mark; that is not a
        // failure of the write.
        if (errno == ENOTSUP || errno == EOPNOTSUPP) {
            return;
        }
        fail(WriterCase::quarantineFailed, errno);
    }
}

bool isValidName(const std::filesystem::path& name) { return !name.empty() && name != "." && name != ".."; }

} // namespace

SecureAtomicFileWriterError::SecureAtomicFileWriterError(WriterCase kind, std::int32_t number)
    : kind_(kind), number_(number), what_(description()) {}

std::string SecureAtomicFileWriterError::description() const {
    if (kind_ == WriterCase::invalidDestination) {
        return caseText(kind_);
    }
    return Localization::format("secure_file.error.with_reason", "%1$@: %2$@.", {caseText(kind_), errnoText(number_)});
}

void SecureAtomicFileWriter::write(std::string_view data, const std::filesystem::path& destination, bool quarantine,
                                   bool replaceExisting) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), destination, quarantine,
          replaceExisting);
}

void SecureAtomicFileWriter::write(std::span<const std::uint8_t> data, const std::filesystem::path& destination,
                                   bool quarantine, bool replaceExisting) {
    detail::writeSecurely(data, destination, quarantine, replaceExisting, [] {
        return std::string(SecureAtomicFileWriter::temporaryPrefix) + SecureRandom::uuidText() + ".tmp";
    });
}

void detail::writeSecurely(std::span<const std::uint8_t> data, const std::filesystem::path& destination,
                           bool quarantine, bool replaceExisting, const std::function<std::string()>& nextName) {
    const auto name = destination.filename();
    if (!isValidName(name)) {
        fail(WriterCase::invalidDestination, 0);
    }
    const FileDescriptor folder = openFolder(destination.parent_path());
    TemporaryFile temporary = createTemporary(folder, nextName);
    if (::fchmod(temporary.fd(), 0600) != 0) {
        fail(WriterCase::permissionUpdateFailed, errno);
    }
    writeAll(temporary.fd(), data);
    // The mark goes on before the flush so that it is as durable as the data.
    if (quarantine) {
        markQuarantined(temporary.fd());
    }
    if (retryingOnInterrupt([&] { return ::fsync(temporary.fd()); }) != 0) {
        fail(WriterCase::synchronizationFailed, errno);
    }
    temporary.close();

    if (replaceExisting) {
        if (::renameat(folder.get(), temporary.name().c_str(), folder.get(), name.c_str()) != 0) {
            fail(WriterCase::replacementFailed, errno);
        }
        temporary.release();
    } else {
        if (::linkat(folder.get(), temporary.name().c_str(), folder.get(), name.c_str(), 0) != 0) {
            fail(WriterCase::replacementFailed, errno);
        }
        ::unlinkat(folder.get(), temporary.name().c_str(), 0);
        temporary.release();
    }
    // Without this the new directory entry may not survive a crash, although
    // the caller was told the file is written. A file system that cannot sync
    // folders (EINVAL) has nothing more to offer.
    if (retryingOnInterrupt([&] { return ::fsync(folder.get()); }) != 0 && errno != EINVAL) {
        fail(WriterCase::synchronizationFailed, errno);
    }
}

} // namespace varek::foundation
