#pragma once
// Failures of the sealed draft and Outbox payloads that the store's
// post-load passes raise; the model layer raises the same types.

#include <stdexcept>
#include <string>

namespace varek::store {

class ProtectedLocalDraftPayloadError : public std::runtime_error {
public:
    enum class Case { verificationFailed, migrationRequiresMainThread };
    explicit ProtectedLocalDraftPayloadError(Case kind);
    Case kind() const { return case_; }

private:
    Case case_;
};

class ProtectedMessagePayloadError : public std::runtime_error {
public:
    enum class Case { verificationFailed, unsupportedVersion };
    explicit ProtectedMessagePayloadError(Case kind, std::int64_t version = 0);
    Case kind() const { return case_; }
    std::int64_t version() const { return version_; }

private:
    Case case_;
    std::int64_t version_;
};

} // namespace varek::store
