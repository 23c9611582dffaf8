#pragma once
// Failures of the sealed local-draft and Outbox payloads. The store's
// post-load passes raise them and the model's payload code raises the same
// types, so a caller tells one case apart however deep it was raised. The
// text (what() and errorDescription()) is the localised one the user sees.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace varek::store {

class ProtectedLocalDraftPayloadError : public std::runtime_error {
public:
    enum class Case {
        unsupportedVersion,
        notLocalDraft,
        missingOwner,
        missingPayload,
        verificationFailed,
        migrationRequiresMainThread,
    };
    explicit ProtectedLocalDraftPayloadError(Case kind, std::int64_t version = 0);
    Case kind() const { return case_; }
    // The version found; unsupportedVersion only.
    std::int64_t version() const { return version_; }
    std::string errorDescription() const { return what(); }

    friend bool operator==(const ProtectedLocalDraftPayloadError& a, const ProtectedLocalDraftPayloadError& b) {
        return a.case_ == b.case_ && (a.case_ != Case::unsupportedVersion || a.version_ == b.version_);
    }

private:
    Case case_;
    std::int64_t version_;
};

class ProtectedMessagePayloadError : public std::runtime_error {
public:
    enum class Case { unsupportedVersion, missingPayload, verificationFailed };
    explicit ProtectedMessagePayloadError(Case kind, std::int64_t version = 0);
    Case kind() const { return case_; }
    // The version found; unsupportedVersion only. The text never shows it.
    std::int64_t version() const { return version_; }
    std::string errorDescription() const { return what(); }

    friend bool operator==(const ProtectedMessagePayloadError& a, const ProtectedMessagePayloadError& b) {
        return a.case_ == b.case_ && (a.case_ != Case::unsupportedVersion || a.version_ == b.version_);
    }

private:
    Case case_;
    std::int64_t version_;
};

} // namespace varek::store
