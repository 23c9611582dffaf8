#include "varek/store/SecureAttachmentFileStoreError.h"

namespace varek::store {

namespace {
const char* caseName(SecureAttachmentFileStoreError::Case kind) {
    using Case = SecureAttachmentFileStoreError::Case;
    switch (kind) {
    case Case::invalidFilename: return "invalidFilename";
    case Case::tooManyFiles: return "tooManyFiles";
    case Case::fileTooLarge: return "fileTooLarge";
    case Case::totalTooLarge: return "totalTooLarge";
    case Case::invalidLimit: return "invalidLimit";
    case Case::invalidStorageLocation: return "invalidStorageLocation";
    case Case::destinationAlreadyExists: return "destinationAlreadyExists";
    case Case::fileNotFound: return "fileNotFound";
    }
    return "unknown";
}
} // namespace

// The what() text is for logs and tests only; it never names a file, since
// attachment names are the user's data.
SecureAttachmentFileStoreError::SecureAttachmentFileStoreError(Case kind, std::string name, std::int64_t limit)
    : std::runtime_error(std::string("SecureAttachmentFileStoreError.") + caseName(kind)), case_(kind),
      name_(std::move(name)), limit_(limit) {}

SecureAttachmentFileStoreError SecureAttachmentFileStoreError::invalidFilename(std::string name) {
    return {Case::invalidFilename, std::move(name), 0};
}
SecureAttachmentFileStoreError SecureAttachmentFileStoreError::tooManyFiles(std::int64_t limit) {
    return {Case::tooManyFiles, {}, limit};
}
SecureAttachmentFileStoreError SecureAttachmentFileStoreError::fileTooLarge(std::string name, std::int64_t limit) {
    return {Case::fileTooLarge, std::move(name), limit};
}
SecureAttachmentFileStoreError SecureAttachmentFileStoreError::totalTooLarge(std::int64_t limit) {
    return {Case::totalTooLarge, {}, limit};
}
SecureAttachmentFileStoreError SecureAttachmentFileStoreError::of(Case kind) { return {kind, {}, 0}; }

} // namespace varek::store
