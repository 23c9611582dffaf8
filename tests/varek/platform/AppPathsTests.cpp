#include "varek/platform/AppPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using varek::platform::AppPaths;

namespace {

class AppPathsTests : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/varek-paths-XXXXXX";
        root_ = ::mkdtemp(pattern);
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            if (const char* value = std::getenv(variable)) {
                saved_.emplace_back(variable, value);
            }
        }
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    }
    void TearDown() override {
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            ::unsetenv(variable);
        }
        for (const auto& [name, value] : saved_) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        fs::remove_all(root_);
    }
    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    }

    fs::path root_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

} // namespace

TEST_F(AppPathsTests, CreatesEveryFolderOwnerOnly) {
    AppPaths::ensureAll();
    for (const auto& folder : {AppPaths::dataDirectory(), AppPaths::cacheDirectory(), AppPaths::configDirectory(),
                               AppPaths::runtimeDirectory()}) {
        EXPECT_EQ(folder.filename(), "varek");
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(modeOf(folder), 0700) << folder;
    }
    AppPaths::ensureAll(); // a second start accepts its own folders
}

TEST_F(AppPathsTests, RefusesAWideModeALinkAndAFile) {
    const auto wide = root_ / "wide";
    fs::create_directory(wide);
    ::chmod(wide.c_str(), 0755);
    EXPECT_THROW(AppPaths::ensurePrivateDirectory(wide), std::runtime_error);

    const auto target = root_ / "target";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0700);
    fs::create_directory_symlink(target, root_ / "link");
    EXPECT_THROW(AppPaths::ensurePrivateDirectory(root_ / "link"), std::runtime_error);

    std::FILE* file = std::fopen((root_ / "file").c_str(), "w");
    std::fclose(file);
    EXPECT_THROW(AppPaths::ensurePrivateDirectory(root_ / "file"), std::runtime_error);
}

TEST_F(AppPathsTests, IgnoresRelativeXdgValues) {
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_TRUE(AppPaths::configDirectory().is_absolute());
}
