#include "varek/foundation/StaleAttachmentCleanup.h"

#include "varek/foundation/Log.h"
#include "varek/foundation/PerformanceSignposts.h"
#include "varek/foundation/PrivateDirectory.h"
#include "varek/foundation/SecureRandom.h"

#include <set>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace varek::foundation {

namespace {

spdlog::logger& log() {
    static const auto logger = Log::category(StaleAttachmentCleanup::logCategory);
    return *logger;
}

// Absolute and without "." or ".." or a trailing separator; links are not
// resolved, so that the root's own link check still sees them.
fs::path standardized(const fs::path& path) {
    std::error_code ignored;
    auto result = fs::absolute(path, ignored).lexically_normal();
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path()) {
        result = result.parent_path();
    }
    return result;
}

// Directly in `root` and named as a quarantined folder.
bool isCandidate(const fs::path& location, const fs::path& standardRoot) {
    const auto standard = standardized(location);
    return standard.parent_path() == standardRoot &&
           StaleAttachmentCleanup::isQuarantinedName(standard.filename().string());
}

bool rootIsPrivate(const fs::path& root) {
    try {
        ensurePrivateDirectory(root);
        return true;
    } catch (const std::exception& e) {
        log().error("Could not use the attachment folder root: {}", Log::personal(e.what()));
        return false;
    }
}

} // namespace

bool StaleAttachmentCleanup::isQuarantinedName(std::string_view name) {
    for (auto folder : folderNames) {
        const std::string prefix = std::string(quarantinePrefix) + std::string(folder) + "-";
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

std::vector<fs::path> StaleAttachmentCleanup::quarantineStaleAttachmentFolders(const fs::path& root) {
    SignpostScope interval(PerformanceInterval::staleAttachmentQuarantine);
    std::vector<fs::path> moved;
    const auto standardRoot = standardized(root);
    if (!rootIsPrivate(standardRoot)) {
        return moved;
    }
    for (auto folder : folderNames) {
        const auto source = standardRoot / folder;
        std::error_code error;
        if (!fs::exists(fs::symlink_status(source, error))) {
            continue;
        }
        const auto target =
            standardRoot / (std::string(quarantinePrefix) + std::string(folder) + "-" + SecureRandom::uuidText());
        fs::rename(source, target, error);
        if (error) {
            log().error("Could not quarantine stale attachment files: {}", Log::personal(error.message()));
            continue;
        }
        moved.push_back(target);
    }
    return moved;
}

void StaleAttachmentCleanup::removeStaleAttachmentFolders(const fs::path& root,
                                                          const std::vector<fs::path>& quarantined) noexcept {
    try {
        SignpostScope interval(PerformanceInterval::staleAttachmentCleanup);
        const auto standardRoot = standardized(root);
        if (!rootIsPrivate(standardRoot)) {
            return;
        }
        std::set<fs::path> candidates;
        for (const auto& location : quarantined) {
            if (isCandidate(location, standardRoot)) {
                candidates.insert(standardized(location));
            }
        }
        // Folders an earlier run moved but did not delete.
        std::error_code error;
        for (fs::directory_iterator entry(standardRoot, error), end; !error && entry != end; entry.increment(error)) {
            if (isCandidate(entry->path(), standardRoot)) {
                candidates.insert(standardized(entry->path()));
            }
        }
        if (error) {
            log().error("Could not enumerate stale attachment files: {}", Log::personal(error.message()));
        }
        for (const auto& location : candidates) {
            std::error_code removal;
            // remove_all never follows a link; it removes the link itself.
            fs::remove_all(location, removal);
            if (removal && removal != std::errc::no_such_file_or_directory) {
                log().error("Could not remove stale attachment files: {}", Log::personal(removal.message()));
            }
        }
    } catch (const std::exception& e) {
        log().error("Could not remove stale attachment files: {}", Log::personal(e.what()));
    }
}

fs::path StaleAttachmentCleanup::attachmentFolder(const fs::path& root, std::string_view name) {
    ensurePrivateDirectory(root);
    return ensurePrivateDirectory(root / name);
}

} // namespace varek::foundation
