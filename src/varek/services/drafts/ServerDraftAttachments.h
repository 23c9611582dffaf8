#pragma once
// The pieces of carrying a server draft's attachments into its local copy
// that need no coordinator: which attachments, in what order, where their
// bytes may be read locally, and the local draft's byte budget.
#include "varek/model/compose/ComposeValueTypes.h"
#include "varek/model/entities/Message.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varek::services {

// One attachment row of a server draft, read on the main thread.
struct ServerDraftAttachmentDescriptor {
    std::string filename;
    std::string mimeType;
    std::string partID;
    std::optional<std::string> contentID;
    std::optional<std::string> localPath;
};

// The message's live attachment rows, by file name (locale, ignoring case).
std::vector<ServerDraftAttachmentDescriptor> serverDraftAttachmentDescriptors(const model::Message& message);

// The folder of the local drafts' sealed files: "Drafts" in the data folder.
std::filesystem::path localDraftsDirectory();

// Where a stored attachment path may be read from: the folders the
// application writes attachments into itself.
struct ServerDraftAttachmentFolders {
    std::filesystem::path drafts;
    // Files outside every one of these are never read.
    std::vector<std::filesystem::path> readable;

    // The drafts folder, and the data and cache folders that hold the offline
    // attachment cache and imported mail.
    static ServerDraftAttachmentFolders standard();
};

// Blocking; off the main thread. A file in the drafts folder is opened as a
// sealed draft file with the local file key; any other file is read plainly
// up to the draft limit, but only when it lies, with every link resolved,
// inside one of the readable folders. A stored path is data from the store,
// so a path that leads elsewhere (a link out, "..", another absolute path)
// is refused rather than read and uploaded with the draft. Throws on refusal
// and on any read or key failure; the caller then downloads the part.
std::vector<std::uint8_t> readServerDraftAttachmentFile(const std::string& path,
                                                        const ServerDraftAttachmentFolders& folders);

// The running byte total of a local draft's attachments.
class ServerDraftAttachmentBudget {
public:
    static constexpr std::int64_t limitBytes = 26'214'400; // 25 MiB

    // Adds `bytes` or throws VarekError (system, invalidData) when the total
    // would pass the limit; a total of exactly the limit passes.
    void add(std::int64_t bytes);
    std::int64_t total() const { return total_; }

private:
    std::int64_t total_ = 0;
};

// The local draft's attachment for collected bytes of `descriptor`.
model::PendingAttachment pendingAttachment(const ServerDraftAttachmentDescriptor& descriptor,
                                           std::vector<std::uint8_t> bytes);

} // namespace varek::services
