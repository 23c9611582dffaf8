#include "varek/services/drafts/ServerDraftAttachments.h"

#include "varek/foundation/BoundedFileReader.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/model/entities/TextOrdering.h"
#include "varek/platform/AppPaths.h"
#include "varek/store/SecureLocalFileStore.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace varek::services {
namespace {

namespace fs = std::filesystem;
namespace keys = store::keys::attachment;

// `file` with every link resolved, when that lies strictly below `folder`
// (also resolved); none otherwise. Relative paths are refused: they would
// depend on the working folder.
std::optional<fs::path> resolvedInside(const fs::path& file, const fs::path& folder) {
    if (!file.is_absolute() || folder.empty()) return std::nullopt;
    std::error_code error;
    const auto resolvedFile = fs::weakly_canonical(file, error);
    if (error) return std::nullopt;
    const auto resolvedFolder = fs::weakly_canonical(folder, error);
    if (error) return std::nullopt;
    const auto [inFolder, inFile] =
        std::mismatch(resolvedFolder.begin(), resolvedFolder.end(), resolvedFile.begin(), resolvedFile.end());
    if (inFolder != resolvedFolder.end() || inFile == resolvedFile.end()) return std::nullopt;
    return resolvedFile;
}

class AttachmentPathRefused : public std::runtime_error {
public:
    AttachmentPathRefused()
        : std::runtime_error("The attachment's local file lies outside the application's folders") {}
};

} // namespace

std::vector<ServerDraftAttachmentDescriptor> serverDraftAttachmentDescriptors(const model::Message& message) {
    std::vector<ServerDraftAttachmentDescriptor> descriptors;
    for (store::ManagedObject* row : message.object().toMany("attachments")) {
        if (!model::isLive(row)) continue;
        descriptors.push_back({model::requiredText(*row, keys::filename), model::requiredText(*row, keys::mimeType),
                               model::requiredText(*row, keys::partId), row->optional(keys::contentId),
                               row->optional(keys::localPath)});
    }
    std::stable_sort(descriptors.begin(), descriptors.end(), [](const auto& a, const auto& b) {
        return model::localizedCaseInsensitiveCompare(a.filename, b.filename) < 0;
    });
    return descriptors;
}

fs::path localDraftsDirectory() { return platform::AppPaths::dataDirectory() / "Drafts"; }

ServerDraftAttachmentFolders ServerDraftAttachmentFolders::standard() {
    return {localDraftsDirectory(), {platform::AppPaths::dataDirectory(), platform::AppPaths::cacheDirectory()}};
}

std::vector<std::uint8_t> readServerDraftAttachmentFile(const std::string& path,
                                                        const ServerDraftAttachmentFolders& folders) {
    const fs::path file(path);
    if (store::isFileURLContained(file, folders.drafts)) {
        // Draft files are sealed; a plain file here is never taken as one.
        const auto resolved = resolvedInside(file, folders.drafts);
        if (!resolved) throw AttachmentPathRefused();
        return store::SecureLocalFileStore::readSealedFile(*resolved, std::nullopt,
                                                           store::SecureLocalFileStore::loadOrCreateKey());
    }
    for (const auto& folder : folders.readable) {
        if (const auto resolved = resolvedInside(file, folder)) {
            return foundation::BoundedFileReader::readData(*resolved, ServerDraftAttachmentBudget::limitBytes,
                                                           foundation::BoundedFileReader::defaultChunkSize);
        }
    }
    throw AttachmentPathRefused();
}

void ServerDraftAttachmentBudget::add(std::int64_t bytes) {
    if (bytes < 0 || bytes > std::numeric_limits<std::int64_t>::max() - total_ || total_ + bytes > limitBytes) {
        throw foundation::VarekError(foundation::VarekError::Domain::system, foundation::VarekError::Code::invalidData,
                                     "The server draft's attachments exceed Varek's local draft limit");
    }
    total_ += bytes;
}

model::PendingAttachment pendingAttachment(const ServerDraftAttachmentDescriptor& descriptor,
                                           std::vector<std::uint8_t> bytes) {
    model::PendingAttachment attachment;
    attachment.id = store::Uuid::random();
    attachment.filename = descriptor.filename;
    attachment.mimeType = descriptor.mimeType;
    attachment.size = static_cast<std::int64_t>(bytes.size());
    attachment.data = std::move(bytes);
    attachment.contentId = descriptor.contentID;
    attachment.sourcePartId = descriptor.partID;
    return attachment;
}

} // namespace varek::services
