#pragma once
// Attachment files that the reader opens, previews or decrypts live in two
// folders under the private runtime folder and must not outlive the run that
// made them. At a normal start the application moves both folders aside at
// once, before any window opens (quarantine), and deletes the moved folders
// later in the background (removal).

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace varek::foundation {

class StaleAttachmentCleanup {
public:
    static constexpr std::array<std::string_view, 2> folderNames{"varek-decrypted", "varek-attachments"};
    static constexpr std::string_view quarantinePrefix = "varek-cleanup-";
    static constexpr std::string_view logCategory = "attachment-cleanup";

    // Moves root/<folder> to root/varek-cleanup-<folder>-<UUID> for each
    // folder that exists; returns the new locations. `root` is the private
    // runtime folder; a root that is not private (another owner, wider
    // access, a link) is refused and nothing is moved. Never throws: failures
    // are logged.
    static std::vector<std::filesystem::path> quarantineStaleAttachmentFolders(const std::filesystem::path& root);

    // Deletes the quarantined folders: those listed (when they lie directly
    // in `root`) and any that an earlier run left in `root`. Nothing else is
    // ever removed. Never throws: failures are logged.
    static void removeStaleAttachmentFolders(const std::filesystem::path& root,
                                             const std::vector<std::filesystem::path>& quarantined) noexcept;

    // Whether `name` is a quarantined folder's name.
    static bool isQuarantinedName(std::string_view name);

    // The folder `name` (one of folderNames) under the private `root` for
    // this run's files: made 0700, and refused (std::runtime_error) when it
    // exists with another owner or wider access.
    static std::filesystem::path attachmentFolder(const std::filesystem::path& root, std::string_view name);
};

} // namespace varek::foundation
