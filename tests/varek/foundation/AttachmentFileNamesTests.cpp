#include "varek/foundation/AttachmentFileNames.h"

#include "varek/foundation/SecureAtomicFileWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace varek::foundation;

namespace {

class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/varek-attachments-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~Folder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    void touch(const std::string& name) const { std::ofstream(path_ / name) << "old"; }

private:
    fs::path path_;
};

std::string contents(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(AttachmentFileNamesTests, DistinctNamesIgnoreCaseAndNormalisation) {
    std::set<std::string> used;
    EXPECT_EQ(uniqueAttachmentFileName("report.pdf", used), "report.pdf");
    EXPECT_EQ(uniqueAttachmentFileName("Report.PDF", used), "Report-2.PDF");
    EXPECT_EQ(uniqueAttachmentFileName("REPORT.pdf", used), "REPORT-3.pdf");
    EXPECT_EQ(uniqueAttachmentFileName("caf\xC3\xA9", used), "caf\xC3\xA9");
    EXPECT_EQ(uniqueAttachmentFileName("cafe\xCC\x81", used), "cafe\xCC\x81-2");
    EXPECT_EQ(uniqueAttachmentFileName("Stra\xC3\x9F"
                                       "e.txt",
                                       used),
              "Stra\xC3\x9F"
              "e.txt");
    EXPECT_EQ(uniqueAttachmentFileName("STRASSE.TXT", used), "STRASSE-2.TXT");
}

TEST(AttachmentFileNamesTests, WritesUnderAFreeName) {
    Folder folder;
    folder.touch("a.pdf");
    folder.touch("a (1).pdf");
    const auto written = writeAttachmentCopy("new", "a.pdf", folder.path());
    EXPECT_EQ(written, folder.path() / "a (2).pdf");
    EXPECT_EQ(contents(written), "new");
    EXPECT_EQ(contents(folder.path() / "a.pdf"), "old");
    struct stat info {};
    ASSERT_EQ(::stat(written.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    folder.touch("README");
    EXPECT_EQ(writeAttachmentCopy("x", "README", folder.path()), folder.path() / "README (1)");
    // A dangling link counts as taken too.
    fs::create_symlink("/nonexistent", folder.path() / "link.txt");
    EXPECT_EQ(writeAttachmentCopy("x", "link.txt", folder.path()), folder.path() / "link (1).txt");
}

TEST(AttachmentFileNamesTests, RefusesNamesThatLeaveTheFolder) {
    Folder folder;
    for (const std::string& name : {std::string("../x"), std::string("a/b"), std::string("."), std::string(".."),
                                    std::string(), std::string("a\0b", 3)}) {
        try {
            writeAttachmentCopy("x", name, folder.path());
            ADD_FAILURE() << "accepted " << name;
        } catch (const SecureAtomicFileWriterError& error) {
            EXPECT_EQ(error.kind(), SecureAtomicFileWriterError::Case::invalidDestination);
        }
    }
    EXPECT_TRUE(fs::is_empty(folder.path()));
}
