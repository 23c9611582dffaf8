#pragma once
// The folders that hold the message files of local archive accounts: one
// folder per archive account, named by the account's id, under one storage
// root. A folder whose account no longer exists is set aside under a hidden
// name beside it rather than deleted, so nothing is lost to a mistaken
// ownership check.

#include "varek/store/Value.h"

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace varek::model {

class LocalArchiveStorage {
public:
    // "Imported Mail" in the application's data folder.
    static std::filesystem::path defaultStorageRoot();

    // Moves every account folder under the root (the override, or the
    // default root) whose id is not in `accountIds` to a hidden orphan name
    // beside it, and returns the new locations. Only real folders named by a
    // UUID are considered; links and other entries are left alone, and so is
    // a root that is missing or not a real folder. A folder that cannot be
    // moved is logged and kept.
    static std::vector<std::filesystem::path>
    quarantineOrphanedArchiveStorage(const std::set<store::Uuid>& accountIds,
                                     const std::optional<std::filesystem::path>& storageRootOverride = {});
};

} // namespace varek::model
