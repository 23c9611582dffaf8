#include "varek/foundation/SecureAtomicFileWriter.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>

namespace fs = std::filesystem;
using namespace varek::foundation;
using Case = SecureAtomicFileWriterError::Case;

namespace {

std::string contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

SecureAtomicFileWriterError writeFailure(const auto& write) {
    try {
        write();
    } catch (const SecureAtomicFileWriterError& e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return SecureAtomicFileWriterError(Case::invalidDestination, 0);
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

TEST(SecureAtomicFileWriterTests, WritesExactBytesOwnerOnlyAndLeavesNoTemporaryFile) {
    varek::testkit::TempDir dir;
    const std::string data("line one\n\0binary\xff", 17);
    SecureAtomicFileWriter::write(data, dir / "out.eml", false, false);
    EXPECT_EQ(contentsOf(dir / "out.eml"), data);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "out.eml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_nlink, 1u);

    SecureAtomicFileWriter::write(std::string_view(), dir / "empty", false, true);
    EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"empty", "out.eml"}));
}

TEST(SecureAtomicFileWriterTests, ReplacesOnlyWhenAskedAndNeverTouchesAnExistingDestinationOtherwise) {
    varek::testkit::TempDir dir;
    SecureAtomicFileWriter::write("old", dir / "f", false, false);
    const auto error = writeFailure([&] { SecureAtomicFileWriter::write("new", dir / "f", false, false); });
    EXPECT_EQ(error, SecureAtomicFileWriterError(Case::replacementFailed, EEXIST));
    EXPECT_EQ(contentsOf(dir / "f"), "old");
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"f"});

    SecureAtomicFileWriter::write("new", dir / "f", false, true);
    EXPECT_EQ(contentsOf(dir / "f"), "new");
}

TEST(SecureAtomicFileWriterTests, ReplacesALinkItselfInsteadOfWritingThroughIt) {
    varek::testkit::TempDir dir;
    SecureAtomicFileWriter::write("target", dir / "target", false, false);
    fs::create_symlink(dir / "target", dir / "link");
    const auto error = writeFailure([&] { SecureAtomicFileWriter::write("x", dir / "link", false, false); });
    EXPECT_EQ(error.kind(), Case::replacementFailed);

    SecureAtomicFileWriter::write("replaced", dir / "link", false, true);
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(contentsOf(dir / "link"), "replaced");
    EXPECT_EQ(contentsOf(dir / "target"), "target");
}

TEST(SecureAtomicFileWriterTests, ReadersNeverSeeAPartialReplacement) {
    varek::testkit::TempDir dir;
    const std::string a(256 * 1024, 'a');
    const std::string b(256 * 1024, 'b');
    SecureAtomicFileWriter::write(a, dir / "f", false, true);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const auto seen = contentsOf(dir / "f");
            if (seen != a && seen != b) {
                ++torn;
            }
        }
    });
    for (int i = 0; i < 40; ++i) {
        SecureAtomicFileWriter::write(i % 2 == 0 ? b : a, dir / "f", false, true);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(SecureAtomicFileWriterTests, RefusesDestinationsWithoutAFileName) {
    varek::testkit::TempDir dir;
    for (const fs::path& destination : {dir.path() / "", dir.path() / ".", dir.path() / "..", fs::path()}) {
        const auto error = writeFailure([&] { SecureAtomicFileWriter::write("x", destination, false, true); });
        EXPECT_EQ(error, SecureAtomicFileWriterError(Case::invalidDestination, 0)) << destination;
        EXPECT_EQ(error.description(), "The destination file is invalid.");
    }
    EXPECT_TRUE(entriesOf(dir.path()).empty());
}

TEST(SecureAtomicFileWriterTests, AMissingFolderFailsToCreateTheTemporaryFile) {
    varek::testkit::TempDir dir;
    const auto error = writeFailure([&] { SecureAtomicFileWriter::write("x", dir / "absent" / "f", false, true); });
    EXPECT_EQ(error, SecureAtomicFileWriterError(Case::temporaryFileCreationFailed, ENOENT));
}

TEST(SecureAtomicFileWriterTests, TriesNewTemporaryNamesUpToSixteenTimesAndSparesTheClashingFiles) {
    varek::testkit::TempDir dir;
    for (int i = 0; i < 16; ++i) {
        std::ofstream(dir / (".varek-secure-taken-" + std::to_string(i))) << "someone else's";
    }
    int drawn = 0;
    const auto names = [&] { return ".varek-secure-taken-" + std::to_string(drawn++); };
    const auto error = writeFailure([&] { detail::writeSecurely(bytesOf("x"), dir / "f", false, true, names); });
    EXPECT_EQ(error, SecureAtomicFileWriterError(Case::temporaryFileCreationFailed, EEXIST));
    EXPECT_EQ(drawn, 16);
    EXPECT_FALSE(fs::exists(dir / "f"));

    drawn = 1; // the 16th draw is free this time
    fs::remove(dir / ".varek-secure-taken-16");
    detail::writeSecurely(bytesOf("x"), dir / "f", false, true, [&] {
        return drawn < 16 ? ".varek-secure-taken-" + std::to_string(drawn++) : std::string(".varek-secure-free");
    });
    EXPECT_EQ(contentsOf(dir / "f"), "x");
    EXPECT_EQ(entriesOf(dir.path()).size(), 17u);
    EXPECT_EQ(contentsOf(dir / ".varek-secure-taken-3"), "someone else's");
}

TEST(SecureAtomicFileWriterTests, QuarantineMarksTheFileWhereTheFileSystemTakesAttributes) {
    varek::testkit::TempDir dir;
    SecureAtomicFileWriter::write("payload", dir / "attachment.pdf", true, true);
    char value[512] = {};
    const ssize_t size =
        ::getxattr((dir / "attachment.pdf").c_str(), SecureAtomicFileWriter::quarantineAttribute, value, sizeof value);
    if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
    }
    ASSERT_GT(size, 0) << std::strerror(errno);
    const std::string mark(value, static_cast<std::size_t>(size));
    EXPECT_TRUE(mark.starts_with("varek:quarantine?type=download&agent=Varek&bundle=com.tl7-kobalt.varek&time="))
        << mark;
    EXPECT_EQ(contentsOf(dir / "attachment.pdf"), "payload");

    SecureAtomicFileWriter::write("plain", dir / "plain", false, true);
    EXPECT_LT(::getxattr((dir / "plain").c_str(), SecureAtomicFileWriter::quarantineAttribute, value, sizeof value), 0);
}

TEST(SecureAtomicFileWriterTests, DescriptionsAppendTheLibraryText) {
    const SecureAtomicFileWriterError full(Case::writeFailed, ENOSPC);
    EXPECT_EQ(full.description(), std::string("The file could not be written: ") + std::strerror(ENOSPC) + ".");
    EXPECT_STREQ(full.what(), full.description().c_str());
    EXPECT_FALSE(full == SecureAtomicFileWriterError(Case::writeFailed, EIO));
}
