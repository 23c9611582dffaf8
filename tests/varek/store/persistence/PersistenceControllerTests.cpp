#include "varek/store/persistence/PersistenceController.h"

#include "varek/store/SqliteConnection.h"
#include "varek/store/StoreError.h"
#include "varek/store/persistence/PersistentStoreMigrationError.h"
#include "varek/store/persistence/PostLoadPasses.h"
#include "varek/store/persistence/StagedStoreMigration.h"

#include "../StoreTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace varek::store;
using namespace varek::store::testing;
namespace fs = std::filesystem;

namespace {

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

LaunchEnvironment environmentWith(std::vector<std::string> arguments, std::set<std::string> variables) {
    LaunchEnvironment environment;
    environment.arguments = std::move(arguments);
    environment.hasVariable = [variables](const char* name) { return variables.contains(name); };
    return environment;
}

template <typename Error>
const Error* errorAs(const std::exception_ptr& error, std::unique_ptr<Error>& holder) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        holder = std::make_unique<Error>(e);
    } catch (...) {}
    return holder.get();
}

class PersistenceControllerTests : public ::testing::Test {
protected:
    ScratchFolder scratch;
    fs::path folder = scratch.path() / "data";
    fs::path location = folder / "varek.sqlite";

    PersistenceController::Options options() {
        PersistenceController::Options options;
        options.storeLocation = location;
        options.environment = environmentWith({}, {});
        return options;
    }

    void writeV1StoreWithAnAccount() {
        fs::create_directories(folder);
        auto store = openDiskStore(location, CoreDataModel::model(SchemaVersion::v1));
        auto context = store->newContext({"seed"});
        makeAccount(*context, "a@varek.test");
        context->save();
    }
};

TEST_F(PersistenceControllerTests, PreviewUiTestAndUnitTestHostsGetAnInMemoryStoreAndNoPasses) {
    struct Case {
        std::vector<std::string> arguments;
        std::set<std::string> variables;
    };
    for (const auto& c : std::vector<Case>{{{}, {LaunchEnvironment::unitTestHostVariable}},
                                           {{}, {LaunchEnvironment::previewVariable}},
                                           {{}, {LaunchEnvironment::playgroundVariable}},
                                           {{"--ui-testing"}, {}}}) {
        auto o = options();
        o.environment = environmentWith(c.arguments, c.variables);
        PersistenceController controller(o);
        EXPECT_TRUE(controller.isInMemory());
        EXPECT_FALSE(controller.storeLocation());
        EXPECT_EQ(controller.loadError(), nullptr);
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(controller.needsPostLoadPasses());
        ASSERT_NE(controller.container().viewContext, nullptr);
        EXPECT_EQ(controller.container().viewContext->name(), "main");
    }
    EXPECT_TRUE(isUITestingDarkModeRequested(environmentWith({"--ui-testing", "--ui-testing-dark-mode"}, {})));
    EXPECT_FALSE(isUITestingDarkModeRequested(environmentWith({"--ui-testing-dark-mode"}, {})));
}

TEST_F(PersistenceControllerTests, FirstLaunchMakesAPrivateFolderAndOwnerOnlyFiles) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all, fs::perm_options::replace);
    PersistenceController controller(options());
    EXPECT_EQ(controller.loadError(), nullptr);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(location), 0600u);
    EXPECT_TRUE(controller.needsPostLoadPasses());
    EXPECT_FALSE(controller.migrationBackup());
}

TEST_F(PersistenceControllerTests, HardeningTightensRegularMembersAndLeavesLinksAlone) {
    fs::create_directories(folder);
    const fs::path outside = scratch.path() / "outside";
    std::ofstream(outside) << "x";
    fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                    fs::perm_options::replace);
    std::ofstream(location.string() + "-wal") << "x";
    fs::permissions(location.string() + "-wal", fs::perms::all, fs::perm_options::replace);
    fs::create_symlink(outside, location.string() + "-shm");
    PersistenceController::hardenStorePermissions(location);
    EXPECT_EQ(modeOf(location.string() + "-wal"), 0600u);
    EXPECT_EQ(modeOf(outside), 0604u);
}

TEST_F(PersistenceControllerTests, MigrationErrorIsTheLoadErrorAndNoPassRuns) {
    fs::create_directories(folder);
    std::ofstream(location) << "not a database at all, but long enough to be looked at";
    PersistenceController controller(options());
    ASSERT_NE(controller.loadError(), nullptr);
    std::unique_ptr<StoreError> loadError;
    ASSERT_NE(errorAs(controller.loadError(), loadError), nullptr);
    // The migration's own error, not the consequent failure to load.
    try {
        StagedStoreMigration::migrateStoreIfNeeded(location);
        FAIL() << "the migration accepted a file that is no store";
    } catch (const StoreError& migrationError) {
        EXPECT_STREQ(loadError->what(), migrationError.what());
    }
    EXPECT_FALSE(controller.needsPostLoadPasses());
}

TEST_F(PersistenceControllerTests, AMigratedStoreReportsItsBackupForThePassesToRetire) {
    writeV1StoreWithAnAccount();
    PersistenceController controller(options());
    ASSERT_EQ(controller.loadError(), nullptr);
    ASSERT_TRUE(controller.migrationBackup());
    EXPECT_TRUE(fs::exists(*controller.migrationBackup()));
    EXPECT_TRUE(controller.needsPostLoadPasses());
    EXPECT_EQ(controller.container().viewContext->fetch(FetchRequest("EmailAccount")).size(), 1u);
}

// A start that finds a migration backup but no store (a crash took the store
// away) restores the backup; it neither creates an empty store nor retires
// the backup, not even when the restore fails.
TEST_F(PersistenceControllerTests, ABackupWithoutAStoreIsRestoredNeverRetired) {
    writeV1StoreWithAnAccount();
    const auto backup = StagedStoreMigration::migrateStoreIfNeeded(location);
    ASSERT_TRUE(backup);
    const fs::path saved = *backup / "varek.sqlite";
    const fs::path copy = scratch.path() / "saved.sqlite";
    fs::copy_file(saved, copy);

    fs::remove(saved);
    std::ofstream(saved) << "damaged";
    fs::remove(location);
    {
        PersistenceController controller(options());
        EXPECT_NE(controller.loadError(), nullptr);
        EXPECT_FALSE(fs::exists(location));
        EXPECT_TRUE(StagedStoreMigration::hasRetainedMigrationBackups(location));
    }

    fs::remove(saved);
    fs::copy_file(copy, saved);
    PersistenceController controller(options());
    ASSERT_EQ(controller.loadError(), nullptr);
    EXPECT_EQ(controller.container().viewContext->fetch(FetchRequest("EmailAccount")).size(), 1u);
}

TEST_F(PersistenceControllerTests, CheckpointRefusesUnsavedChangesAndFindsTheStoreByItsStandardPath) {
    fs::create_directories(folder);
    PersistenceController controller(options());
    ASSERT_EQ(controller.loadError(), nullptr);
    const auto& container = controller.container();
    PostLoadPasses::checkpointProtectedStore(folder / "." / "varek.sqlite", container);
    makeAccount(*container.viewContext, "b@varek.test");
    try {
        PostLoadPasses::checkpointProtectedStore(location, container);
        FAIL() << "checkpoint ran over unsaved changes";
    } catch (const PersistentStoreMigrationError& error) {
        EXPECT_EQ(error.detail(), "unsaved changes remained before the protected store checkpoint");
    }
    container.viewContext->rollback();
    try {
        PostLoadPasses::checkpointProtectedStore(folder / "other.sqlite", container);
        FAIL() << "checkpoint accepted a store that is not loaded";
    } catch (const PersistentStoreMigrationError& error) {
        EXPECT_EQ(error.detail(), "the protected store was not loaded");
    }
}

} // namespace
