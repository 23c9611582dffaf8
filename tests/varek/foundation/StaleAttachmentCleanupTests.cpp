#include "varek/foundation/StaleAttachmentCleanup.h"

#include "varek/foundation/Log.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace varek::foundation;
using Cleanup = StaleAttachmentCleanup;

namespace {

class StaleAttachmentCleanupTests : public testing::Test {
protected:
    void SetUp() override {
        Log::setSinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)});
        root_ = dir_ / "run";
        fs::create_directory(root_);
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override { Log::setSinks({}); }

    void folderWithFile(const fs::path& folder) {
        fs::create_directories(folder);
        std::ofstream(folder / "secret.pdf") << "decrypted";
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(root_)) {
            result.push_back(entry.path().filename().string());
        }
        std::sort(result.begin(), result.end());
        return result;
    }

    varek::testkit::TempDir dir_;
    fs::path root_;
    std::ostringstream log_;
};

} // namespace

TEST_F(StaleAttachmentCleanupTests, MovesBothFoldersAsideAndDeletesThemLater) {
    folderWithFile(root_ / "varek-decrypted");
    folderWithFile(root_ / "varek-attachments" / "nested");
    const auto moved = Cleanup::quarantineStaleAttachmentFolders(root_);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_TRUE(moved[0].filename().string().starts_with("varek-cleanup-varek-decrypted-"));
    EXPECT_EQ(moved[0].filename().string().size(), std::string("varek-cleanup-varek-decrypted-").size() + 36);
    EXPECT_TRUE(moved[1].filename().string().starts_with("varek-cleanup-varek-attachments-"));
    EXPECT_TRUE(fs::exists(moved[0] / "secret.pdf"));
    EXPECT_FALSE(fs::exists(root_ / "varek-decrypted"));

    // This run's folder is new and private.
    const auto fresh = Cleanup::attachmentFolder(root_, "varek-decrypted");
    EXPECT_TRUE(fs::is_empty(fresh));

    Cleanup::removeStaleAttachmentFolders(root_, moved);
    EXPECT_EQ(names(), std::vector<std::string>{"varek-decrypted"});
    EXPECT_TRUE(log_.str().empty()) << log_.str();
}

TEST_F(StaleAttachmentCleanupTests, RemovesLeftoversOfEarlierRunsAndNothingElse) {
    folderWithFile(root_ / "varek-cleanup-varek-attachments-0D4C1F5E-0000-4000-8000-000000000000");
    const std::vector<std::string> keep = {
        "other-file", "varek-cleanup-other-ABC", "varek-cleanup-varek-decrypted", "varek-cleanup-varek-decryptedX",
        "sub",
    };
    for (const auto& name : keep) {
        folderWithFile(root_ / name);
    }
    folderWithFile(root_ / "sub" / "varek-cleanup-varek-decrypted-1");
    folderWithFile(dir_ / "varek-cleanup-varek-decrypted-outside");

    EXPECT_TRUE(Cleanup::quarantineStaleAttachmentFolders(root_).empty());
    Cleanup::removeStaleAttachmentFolders(root_, {dir_ / "varek-cleanup-varek-decrypted-outside",
                                                  root_ / "sub" / "varek-cleanup-varek-decrypted-1",
                                                  root_ / "varek-cleanup-varek-decrypted-vanished"});
    auto expected = keep;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    EXPECT_TRUE(fs::exists(root_ / "sub" / "varek-cleanup-varek-decrypted-1"));
    EXPECT_TRUE(fs::exists(dir_ / "varek-cleanup-varek-decrypted-outside"));
    // A listed folder that has gone already is not worth a log entry.
    EXPECT_TRUE(log_.str().empty()) << log_.str();
}

TEST_F(StaleAttachmentCleanupTests, ALinkedFolderIsMovedAndRemovedWithoutTouchingItsTarget) {
    folderWithFile(dir_ / "elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", root_ / "varek-attachments");
    const auto moved = Cleanup::quarantineStaleAttachmentFolders(root_);
    ASSERT_EQ(moved.size(), 1u);
    Cleanup::removeStaleAttachmentFolders(root_, moved);
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "secret.pdf"));
}

TEST_F(StaleAttachmentCleanupTests, RefusesARootOrFolderOthersCanReach) {
    folderWithFile(root_ / "varek-decrypted");
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    EXPECT_TRUE(Cleanup::quarantineStaleAttachmentFolders(root_).empty());
    EXPECT_TRUE(fs::exists(root_ / "varek-decrypted"));
    EXPECT_NE(log_.str().find("Could not use the attachment folder root: <private:"), std::string::npos) << log_.str();
    EXPECT_THROW(Cleanup::attachmentFolder(root_, "varek-decrypted"), std::runtime_error);

    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(root_ / "varek-decrypted", fs::perms::owner_all | fs::perms::others_read,
                    fs::perm_options::replace);
    EXPECT_THROW(Cleanup::attachmentFolder(root_, "varek-decrypted"), std::runtime_error);
}

TEST(StaleAttachmentCleanupNames, RecognisesOnlyTheQuarantinePrefixOfTheTwoFolders) {
    EXPECT_TRUE(Cleanup::isQuarantinedName("varek-cleanup-varek-decrypted-X"));
    EXPECT_TRUE(Cleanup::isQuarantinedName("varek-cleanup-varek-attachments-"));
    EXPECT_FALSE(Cleanup::isQuarantinedName("varek-cleanup-varek-attachments"));
    EXPECT_FALSE(Cleanup::isQuarantinedName("varek-cleanup-other-X"));
    EXPECT_FALSE(Cleanup::isQuarantinedName("varek-decrypted"));
}
