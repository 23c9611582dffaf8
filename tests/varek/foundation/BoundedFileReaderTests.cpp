#include "varek/foundation/BoundedFileReader.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace varek::foundation;
using Case = BoundedFileReaderError::Case;

namespace {

void put(const fs::path& path, const std::string& data, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(path, std::ios::binary | mode) << data;
}

std::string asText(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

BoundedFileReaderError readFailure(const fs::path& path, std::int64_t maxBytes, std::int64_t chunkSize = 65536,
                                   const std::function<void()>& beforeRead = {}) {
    try {
        BoundedFileReader::readData(path, maxBytes, chunkSize, beforeRead);
    } catch (const BoundedFileReaderError& e) {
        return e;
    }
    ADD_FAILURE() << "no error for " << path;
    return BoundedFileReaderError(Case::invalidMaximumSize);
}

} // namespace

TEST(BoundedFileReaderTests, ReadsWholeFilesUpToAndIncludingTheLimit) {
    varek::testkit::TempDir dir;
    std::string big(200'000, 'x');
    big[123'456] = 'y';
    put(dir / "big", big);
    EXPECT_EQ(asText(BoundedFileReader::readData(dir / "big", 200'000)), big);
    EXPECT_EQ(asText(BoundedFileReader::readData(dir / "big", 1'000'000, 7)), big);

    const auto tooLarge = readFailure(dir / "big", 199'999);
    EXPECT_EQ(tooLarge, BoundedFileReaderError(Case::fileTooLarge, 199'999));
    EXPECT_EQ(tooLarge.description(), "The file is larger than the 200 kB limit.");

    put(dir / "empty", "");
    EXPECT_TRUE(BoundedFileReader::readData(dir / "empty", 0).empty());
    put(dir / "one", "a");
    EXPECT_EQ(asText(BoundedFileReader::readData(dir / "one", 1, 1)), "a");
}

TEST(BoundedFileReaderTests, RefusesLinksAndSpecialFilesWithoutHanging) {
    varek::testkit::TempDir dir;
    put(dir / "real", "data");
    fs::create_symlink(dir / "real", dir / "link");
    EXPECT_EQ(readFailure(dir / "link", 100).kind(), Case::symbolicLinkNotAllowed);
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const fs::path& special : {dir / "folder", dir / "pipe", fs::path("/dev/null"), fs::path("/dev/zero")}) {
        EXPECT_EQ(readFailure(special, 100).kind(), Case::notRegularFile) << special;
    }
}

TEST(BoundedFileReaderTests, RefusesInvalidLimitsBeforeTouchingTheFile) {
    EXPECT_EQ(readFailure("/nonexistent/file", -1), BoundedFileReaderError(Case::invalidMaximumSize));
    EXPECT_EQ(readFailure("/nonexistent/file", 10, 0), BoundedFileReaderError(Case::invalidMaximumSize));
    EXPECT_EQ(readFailure("/nonexistent/file", -5, 0).description(), "The file size limit is invalid.");
}

TEST(BoundedFileReaderTests, AMissingFileFailsToOpenWithTheLibraryText) {
    varek::testkit::TempDir dir;
    const auto error = readFailure(dir / "absent", 10);
    EXPECT_EQ(error, BoundedFileReaderError(Case::openFailed, ENOENT));
    EXPECT_EQ(error.description(), std::string("The file could not be opened: ") + std::strerror(ENOENT) + ".");
}

TEST(BoundedFileReaderTests, DetectsWritersThatChangeTheFileDuringTheRead) {
    varek::testkit::TempDir dir;
    const fs::path file = dir / "f";
    struct Change {
        const char* name;
        std::function<void()> act;
        Case expected;
    };
    const std::vector<Change> changes = {
        {"appended within the limit", [&] { put(file, "more", std::ios::app); }, Case::fileChangedDuringRead},
        {"appended past the limit", [&] { put(file, std::string(100, 'z'), std::ios::app); }, Case::fileTooLarge},
        {"truncated", [&] { fs::resize_file(file, 3); }, Case::fileChangedDuringRead},
        {"same size, new time",
         [&] {
             const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
             ::utimensat(AT_FDCWD, file.c_str(), times, 0);
         },
         Case::fileChangedDuringRead},
        {"same size, rewritten in place", [&] { put(file, "0123456789ABCDEF"); }, Case::fileChangedDuringRead},
    };
    for (const auto& change : changes) {
        put(file, "0123456789abcdef");
        EXPECT_EQ(readFailure(file, 64, 4, change.act).kind(), change.expected) << change.name;
    }
}

TEST(BoundedFileReaderTests, AnErrorOfTheHookEndsTheCall) {
    varek::testkit::TempDir dir;
    put(dir / "f", "data");
    EXPECT_THROW(BoundedFileReader::readData(dir / "f", 10, 65536, [] { throw std::runtime_error("stop"); }),
                 std::runtime_error);
}

TEST(BoundedFileReaderTests, DescriptionsOfEveryCase) {
    EXPECT_EQ(BoundedFileReaderError(Case::readFailed, EIO).description(),
              std::string("The file could not be read: ") + std::strerror(EIO) + ".");
    EXPECT_EQ(BoundedFileReaderError(Case::metadataReadFailed, EINVAL).description(),
              std::string("The file could not be inspected: ") + std::strerror(EINVAL) + ".");
    EXPECT_EQ(BoundedFileReaderError(Case::symbolicLinkNotAllowed).description(),
              "Symbolic links cannot be imported. Choose the original file instead.");
    EXPECT_EQ(BoundedFileReaderError(Case::notRegularFile).description(),
              "Only regular files can be imported; folders, devices, and pipes are not supported.");
    EXPECT_EQ(BoundedFileReaderError(Case::fileChangedDuringRead).description(),
              "The file changed while it was being read. Try again after it is no longer being modified.");
    EXPECT_FALSE(BoundedFileReaderError(Case::fileTooLarge, 1) == BoundedFileReaderError(Case::fileTooLarge, 2));
}
