#include "varek/store/persistence/PersistenceController.h"

#include "varek/platform/AppPaths.h"
#include "varek/store/StoreLog.h"
#include "varek/store/persistence/CoreDataModel.h"
#include "varek/store/persistence/PostLoadPasses.h"
#include "varek/store/persistence/StagedStoreMigration.h"

#include <cerrno>
#include <sys/stat.h>

namespace varek::store {

namespace fs = std::filesystem;

namespace {

auto log() { return storeLogger("persistence"); }

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

std::shared_ptr<ObjectContext> PersistentContainer::newBackgroundContext(std::string name, MergePolicy policy) const {
    return store->newContext(ContextOptions(std::move(name), std::nullopt, policy, true));
}

PersistenceController::PersistenceController(Options options) : options_(std::move(options)) {
    const auto& environment = options_.environment;
    inMemory_ = options_.inMemory || isRunningInPreview(environment) ||
                environment.hasArgument(LaunchEnvironment::uiTestingArgument) || isRunningUnitTests(environment);
    std::exception_ptr migrationError;
    if (!inMemory_) {
        if (options_.storeLocation) {
            storeLocation_ = options_.storeLocation;
            hardenStorePermissionsLogging(*storeLocation_);
        } else {
            storeLocation_ = defaultStoreURL();
        }
        try {
            migrationBackup_ = StagedStoreMigration::migrateStoreIfNeeded(*storeLocation_);
        } catch (...) {
            migrationError = std::current_exception();
            log()->critical("Explicit store migration failed: {}", describe(migrationError));
        }
    }
    // Loading would create an empty store where a failed restore left none,
    // and a later start would take that for the migrated store and retire
    // the backup that still holds every message.
    std::error_code ignored;
    if (!migrationError || !storeLocation_ || fs::exists(fs::symlink_status(*storeLocation_, ignored))) {
        load();
    }
    // The migration's error names the cause; a load that fails after it
    // (an old store the newest model cannot open) is only its consequence.
    if (migrationError) {
        setLoadError(migrationError);
    }
    if (container_.store) {
        container_.viewContext = container_.store->newContext(
            ContextOptions("main", options_.mainExecutor, MergePolicy::propertyObjectTrump, true));
    }
    if (inMemory_ || migrationError || loadError()) {
        return;
    }
    PostLoadPasses::removeLeftoverStoreFiles(*container_.store);
    PostLoadPasses::backfillMissingUUIDs(*container_.store);
    postLoadPassesDue_ = true;
}

void PersistenceController::load() {
    StoreOptions storeOptions;
    storeOptions.inMemory = inMemory_;
    if (!inMemory_) {
        storeOptions = protectedStoreOptions(*storeLocation_);
    }
    const std::lock_guard guard(CoreDataModel::sharedStoreLock());
    try {
        container_.store = PersistentStore::open(CoreDataModel::sharedModel(), storeOptions);
    } catch (...) {
        auto error = std::current_exception();
        log()->critical("Failed to load persistent store: {}", describe(error));
        setLoadError(error);
        return;
    }
    if (!inMemory_) {
        hardenStorePermissionsLogging(*storeLocation_);
    }
}

PersistenceController::~PersistenceController() {
    if (legacyFileReferenceMigration_) {
        legacyFileReferenceMigration_->join();
    }
}

void PersistenceController::scheduleLegacyFileReferenceMigration(
    LegacyFileReferenceMigration::OutboxItemMigration outbox) {
    // Only a confined process's data folder ever moved; elsewhere every
    // stored path still resolves.
    const fs::path root = platform::AppPaths::dataDirectory().parent_path();
    if (root.string().find(LegacyFileReferenceMigration::confinedDataMarker) == std::string::npos) {
        return;
    }
    auto context = container_.store->newContext(ContextOptions("", std::nullopt, MergePolicy::error, false));
    legacyFileReferenceMigration_ = std::make_unique<foundation::BlockingPool>(1);
    asio::post(legacyFileReferenceMigration_->executor(), [this, context, root, outbox = std::move(outbox)] {
        LegacyFileReferenceMigration::report(LegacyFileReferenceMigration::run(
            *context, *container_.store, root, LegacyFileReferenceMigration::pageSize, outbox));
    });
}

std::exception_ptr PersistenceController::loadError() const {
    const std::lock_guard guard(stateLock_);
    return storedLoadError_;
}

void PersistenceController::setLoadError(std::exception_ptr error) {
    const std::lock_guard guard(stateLock_);
    storedLoadError_ = std::move(error);
}

fs::path PersistenceController::defaultStoreURL() {
    const fs::path location = platform::AppPaths::dataDirectory() / storeFileName;
    hardenStorePermissionsLogging(location);
    return location;
}

void PersistenceController::hardenStorePermissions(const fs::path& storeLocation) {
    const fs::path folder = storeLocation.parent_path();
    if (!folder.parent_path().empty()) {
        fs::create_directories(folder.parent_path());
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw fs::filesystem_error("Could not create the store folder", folder,
                                   std::error_code(errno, std::generic_category()));
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const std::string base = storeLocation.string();
    for (const std::string suffix : {"", "-wal", "-shm", "-journal"}) {
        const fs::path member = base + suffix;
        // A link planted under a store name is neither followed nor changed.
        if (fs::symlink_status(member).type() != fs::file_type::regular) {
            continue;
        }
        fs::permissions(member, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
}

void PersistenceController::hardenStorePermissionsLogging(const fs::path& storeLocation) {
    try {
        hardenStorePermissions(storeLocation);
    } catch (const std::exception& error) {
        log()->error("Failed to harden persistent-store permissions: {}", error.what());
    }
}

StoreOptions PersistenceController::protectedStoreOptions(const fs::path& storeLocation) {
    StoreOptions options;
    options.path = storeLocation;
    options.pragmas = {{"secure_delete", "ON"}, {"journal_size_limit", "0"}};
    return options;
}

} // namespace varek::store
