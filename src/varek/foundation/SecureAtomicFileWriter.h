#pragma once
// The one way the application writes a whole file: the file is either absent
// or complete (never half-written), readable by its owner only, and on stable
// storage before the call returns.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace varek::foundation {

class SecureAtomicFileWriterError : public std::exception {
public:
    enum class Case {
        temporaryFileCreationFailed,
        permissionUpdateFailed,
        writeFailed,
        synchronizationFailed,
        closeFailed,
        replacementFailed,
        quarantineFailed,
        invalidDestination,
    };

    // `number` is the C library's error number of the failed call; it is 0
    // for invalidDestination.
    SecureAtomicFileWriterError(Case kind, std::int32_t number);

    Case kind() const noexcept { return kind_; }
    std::int32_t number() const noexcept { return number_; }

    // The case's text, then ": " and the C library's text for the number.
    std::string description() const;
    const char* what() const noexcept override { return what_.c_str(); }

    friend bool operator==(const SecureAtomicFileWriterError& a, const SecureAtomicFileWriterError& b) noexcept {
        return a.kind_ == b.kind_ && a.number_ == b.number_;
    }

private:
    Case kind_;
    std::int32_t number_;
    std::string what_;
};

class SecureAtomicFileWriter {
public:
    // Hidden temporary files beside the destination start with this.
    static constexpr std::string_view temporaryPrefix = ".varek-secure-";
    // The freedesktop attribute that marks downloaded content.
    static constexpr const char* quarantineAttribute = "user.xdg.origin.url";

    // Writes `data` to `destination` (mode 0600) through a temporary file in
    // the same folder, then renames it over the destination
    // (`replaceExisting`) or links it to a name that must not exist yet.
    // `quarantine` marks the file as downloaded content where the file system
    // keeps extended attributes. The folder is flushed after the rename, so a
    // file the caller saw written survives a crash. Blocking; run it off the
    // main thread. Throws SecureAtomicFileWriterError; on failure no
    // temporary file remains and the destination is as it was, except when
    // only the final flush of the folder failed (synchronizationFailed after
    // the file got its name: the data may not survive a crash).
    static void write(std::span<const std::uint8_t> data, const std::filesystem::path& destination, bool quarantine,
                      bool replaceExisting);
    static void write(std::string_view data, const std::filesystem::path& destination, bool quarantine,
                      bool replaceExisting);
};

namespace detail {
// write() with the temporary names drawn from `nextName`, so that tests can
// make the names clash.
void writeSecurely(std::span<const std::uint8_t> data, const std::filesystem::path& destination, bool quarantine,
                   bool replaceExisting, const std::function<std::string()>& nextName);
} // namespace detail

} // namespace varek::foundation
