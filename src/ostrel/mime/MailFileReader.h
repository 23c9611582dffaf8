#pragma once

// Bounded reading of an attachment file: never follows a symbolic link,
// reads only regular files, enforces the size limit before and after
// reading, and fails rather than return content of a file that changed
// while it was read. Synchronous; blocks the calling thread.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ostrel::mime {

class MailFileReaderError : public std::runtime_error {
public:
    enum class Kind {
        fileTooLarge,
        openFailed,
        metadataReadFailed,
        readFailed,
        invalidMaximumSize,
        symbolicLinkNotAllowed,
        notRegularFile,
        fileChangedDuringRead,
    };

    static MailFileReaderError fileTooLarge(std::int64_t maximumSize);
    static MailFileReaderError withCode(Kind kind, int code);
    explicit MailFileReaderError(Kind kind);

    Kind kind() const { return kind_; }
    // The limit for fileTooLarge, the errno for the three failures with a
    // code, 0 otherwise.
    std::int64_t payload() const { return payload_; }

    friend bool operator==(const MailFileReaderError& a, const MailFileReaderError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    MailFileReaderError(Kind kind, std::int64_t payload, const std::string& description);
    Kind kind_;
    std::int64_t payload_ = 0;
};

class MailFileReader {
public:
    static constexpr std::size_t chunkSize = 65'536;

    // The whole content, or throws MailFileReaderError. Never leaves a
    // descriptor open; symbolic links among the parent folders are followed.
    static std::string read(const std::filesystem::path& location, std::int64_t maximumSize);
};

} // namespace ostrel::mime
