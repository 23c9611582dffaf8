#include "varek/model/entities/LocalArchiveStorage.h"

#include "varek/foundation/Log.h"
#include "varek/platform/AppPaths.h"

namespace varek::model {

namespace fs = std::filesystem;

namespace {

auto logger() { return foundation::Log::category("local-archive-storage"); }

bool isRealDirectory(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

} // namespace

fs::path LocalArchiveStorage::defaultStorageRoot() { return platform::AppPaths::dataDirectory() / "Imported Mail"; }

std::vector<fs::path>
LocalArchiveStorage::quarantineOrphanedArchiveStorage(const std::set<store::Uuid>& accountIds,
                                                      const std::optional<fs::path>& storageRootOverride) {
    const fs::path root = storageRootOverride ? storageRootOverride->lexically_normal() : defaultStorageRoot();
    std::vector<fs::path> moved;
    if (!isRealDirectory(root)) {
        return moved;
    }
    std::vector<fs::path> orphans;
    std::error_code error;
    for (fs::directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const auto id = store::Uuid::parse(name);
        if (id && !accountIds.contains(*id) && isRealDirectory(entry->path())) {
            orphans.push_back(entry->path());
        }
    }
    if (error) {
        logger()->error("Could not list the local archive storage: {}", error.message());
        return moved;
    }
    for (const auto& folder : orphans) {
        // A fresh suffix each time, so an earlier orphan of the same account
        // is never replaced.
        const fs::path target =
            root / ("." + folder.filename().string() + ".orphan-" + store::Uuid::random().toString());
        fs::rename(folder, target, error);
        if (error) {
            logger()->error("Could not set aside orphaned archive storage: {}", error.message());
            continue;
        }
        moved.push_back(target);
    }
    if (!moved.empty()) {
        logger()->info("Set aside {} orphaned archive storage folders", moved.size());
    }
    return moved;
}

} // namespace varek::model
