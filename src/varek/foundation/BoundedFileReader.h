#pragma once
// The one way the application reads a whole file: never more than a limit,
// never through a symbolic link, never a special file, and never a copy torn
// by a writer that changed the file meanwhile.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace varek::foundation {

class BoundedFileReaderError : public std::exception {
public:
    enum class Case {
        fileTooLarge,       // payload: the byte limit
        openFailed,         // payload: C library error number
        metadataReadFailed, // payload: C library error number
        readFailed,         // payload: C library error number
        invalidMaximumSize,
        symbolicLinkNotAllowed,
        notRegularFile,
        fileChangedDuringRead,
    };

    BoundedFileReaderError(Case kind, std::int64_t payload = 0);

    Case kind() const noexcept { return kind_; }
    // The limit for fileTooLarge, the error number for the *Failed cases,
    // 0 otherwise.
    std::int64_t payload() const noexcept { return payload_; }

    std::string description() const;
    const char* what() const noexcept override { return what_.c_str(); }

    friend bool operator==(const BoundedFileReaderError& a, const BoundedFileReaderError& b) noexcept {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    Case kind_;
    std::int64_t payload_;
    std::string what_;
};

class BoundedFileReader {
public:
    static constexpr std::int64_t defaultChunkSize = 65536;

    // Reads the regular file at `path` whole. A file of exactly `maxBytes`
    // bytes is accepted. `beforeRead`, when given, runs once after the size
    // checks and before the first read; its exception ends the call.
    // Blocking; run it off the main thread. Memory stays within `maxBytes`
    // plus one chunk. Throws BoundedFileReaderError and never returns part of
    // a file.
    static std::vector<std::uint8_t> readData(const std::filesystem::path& path, std::int64_t maxBytes,
                                              std::int64_t chunkSize = defaultChunkSize,
                                              const std::function<void()>& beforeRead = {});
};

} // namespace varek::foundation
