#pragma once
// Why a secure attachment file operation was refused. Carries no user-facing
// text of its own: callers say what went wrong in their own words.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace varek::store {

class SecureAttachmentFileStoreError : public std::runtime_error {
public:
    enum class Case {
        invalidFilename, // name: the offending filename or prefix
        tooManyFiles,    // limit: the most files allowed
        fileTooLarge,    // name and limit
        totalTooLarge,   // limit: the most bytes of all files
        invalidLimit,
        invalidStorageLocation,
        destinationAlreadyExists,
        fileNotFound,
    };

    static SecureAttachmentFileStoreError invalidFilename(std::string name);
    static SecureAttachmentFileStoreError tooManyFiles(std::int64_t limit);
    static SecureAttachmentFileStoreError fileTooLarge(std::string name, std::int64_t limit);
    static SecureAttachmentFileStoreError totalTooLarge(std::int64_t limit);
    static SecureAttachmentFileStoreError of(Case kind);

    Case kind() const { return case_; }
    const std::string& name() const { return name_; }
    std::int64_t limit() const { return limit_; }

    friend bool operator==(const SecureAttachmentFileStoreError& a, const SecureAttachmentFileStoreError& b) {
        return a.case_ == b.case_ && a.name_ == b.name_ && a.limit_ == b.limit_;
    }

private:
    SecureAttachmentFileStoreError(Case kind, std::string name, std::int64_t limit);
    Case case_;
    std::string name_;
    std::int64_t limit_;
};

} // namespace varek::store
