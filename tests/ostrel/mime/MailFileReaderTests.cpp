#include "ostrel/mime/MailFileReader.h"

#include "ostrel/mime/Attachment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::mime {
namespace {

using Kind = MailFileReaderError::Kind;

class MailFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ostrel-reader-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path write(const std::string& name, const std::string& content) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    static MailFileReaderError failure(const std::filesystem::path& path, std::int64_t maximum) {
        try {
            MailFileReader::read(path, maximum);
        } catch (const MailFileReaderError& error) {
            return error;
        }
        ADD_FAILURE() << "no error for " << path;
        return MailFileReaderError(Kind::readFailed);
    }

    std::filesystem::path folder;
};

TEST_F(MailFileReaderTest, ReadsWithinTheLimit) {
    EXPECT_EQ(MailFileReader::read(write("empty", ""), 0), "");
    const std::string big(MailFileReader::chunkSize * 2 + 17, 'q');
    EXPECT_EQ(MailFileReader::read(write("big", big), static_cast<std::int64_t>(big.size())), big);
}

TEST_F(MailFileReaderTest, Refusals) {
    const auto one = write("one", "x");
    EXPECT_EQ(failure(one, 0), MailFileReaderError::fileTooLarge(0));
    EXPECT_STREQ(failure(one, 0).what(), "The attachment is larger than the 0 bytes limit.");
    // The limit reads as a file size, as the size of the attachment does.
    EXPECT_STREQ(MailFileReaderError::fileTooLarge(26'214'400).what(),
                 "The attachment is larger than the 26.2 MB limit.");
    EXPECT_STREQ(MailFileReaderError::fileTooLarge(1'500).what(), "The attachment is larger than the 2 kB limit.");
    EXPECT_STREQ(MailFileReaderError::fileTooLarge(1).what(), "The attachment is larger than the 1 byte limit.");
    EXPECT_EQ(failure(folder / "missing", -1), MailFileReaderError(Kind::invalidMaximumSize));
    const auto missing = failure(folder / "missing", 10);
    EXPECT_EQ(missing, MailFileReaderError::withCode(Kind::openFailed, ENOENT));
    EXPECT_EQ(std::string(missing.what()),
              "The attachment could not be opened: " + std::string(strerror(ENOENT)) + ".");

    std::filesystem::create_symlink(one, folder / "link");
    EXPECT_EQ(failure(folder / "link", 10), MailFileReaderError(Kind::symbolicLinkNotAllowed));
    std::filesystem::create_directory_symlink(folder, folder / "parent-link");
    EXPECT_EQ(MailFileReader::read(folder / "parent-link" / "one", 10), "x");

    EXPECT_EQ(failure(folder, 10), MailFileReaderError(Kind::notRegularFile));
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(failure(folder / "pipe", 10), MailFileReaderError(Kind::notRegularFile));
}

TEST_F(MailFileReaderTest, ContentBeyondTheAnnouncedSizeIsAChange) {
    // Files under /proc announce size 0 but have content: exactly what a
    // file appended to during the read looks like.
    EXPECT_EQ(failure("/proc/self/status", 1 << 20), MailFileReaderError(Kind::fileChangedDuringRead));
}

TEST_F(MailFileReaderTest, AttachmentFromFile) {
    const auto path = write("Photo.JPG", "jpegdata");
    const auto attachment = Attachment::fromFile(path, std::nullopt, 100, "cid-1", true);
    EXPECT_EQ(attachment.filename, "Photo.JPG");
    EXPECT_EQ(attachment.mimeType, "image/jpeg");
    EXPECT_EQ(attachment.data, "jpegdata");
    EXPECT_EQ(attachment.contentID, "cid-1");
    EXPECT_TRUE(attachment.isInline);
    EXPECT_EQ(Attachment::fromFile(write("x.DOCX", ""), std::nullopt).mimeType, "application/msword");
    EXPECT_EQ(Attachment::fromFile(write("noextension", ""), std::nullopt).mimeType, "application/octet-stream");
    EXPECT_EQ(Attachment::fromFile(write("a.weird", ""), std::nullopt).mimeType, "application/octet-stream");
    EXPECT_EQ(Attachment::fromFile(path, std::string()).mimeType, "");
    EXPECT_THROW(Attachment::fromFile(path, std::nullopt, 3), MailFileReaderError);
}

} // namespace
} // namespace ostrel::mime
