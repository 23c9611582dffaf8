#include "varek/store/persistence/ProtectedPayloadError.h"

#include "varek/foundation/Localization.h"

namespace varek::store {

namespace {
using foundation::Localization;

std::string draftText(ProtectedLocalDraftPayloadError::Case kind) {
    using Case = ProtectedLocalDraftPayloadError::Case;
    switch (kind) {
    case Case::unsupportedVersion:
        return Localization::text("local_draft.protection.unsupported_version",
                                  "This draft was created by an unsupported Varek version.");
    case Case::notLocalDraft:
        return Localization::text("local_draft.protection.not_local",
                                  "Only local editable drafts can use protected draft storage.");
    case Case::missingOwner:
        return Localization::text("local_draft.protection.missing_owner",
                                  "The protected draft is no longer associated with an account.");
    case Case::missingPayload:
        return Localization::text("local_draft.protection.missing_payload", "The protected draft content is missing.");
    case Case::verificationFailed: break;
    case Case::migrationRequiresMainThread:
        return Localization::text("local_draft.protection.migration_context",
                                  "The protected-draft migration could not run in a safe database context.");
    }
    return Localization::text("local_draft.protection.verification_failed",
                              "The protected draft could not be verified and was not opened.");
}

std::string messageText(ProtectedMessagePayloadError::Case kind) {
    using Case = ProtectedMessagePayloadError::Case;
    switch (kind) {
    case Case::unsupportedVersion:
        return Localization::text("protected_payload.error.unsupported_version",
                                  "This queued message was created by an unsupported Varek version.");
    case Case::missingPayload:
        return Localization::text("protected_payload.error.missing", "The protected queued-message data is missing.");
    case Case::verificationFailed: break;
    }
    return Localization::text("protected_payload.error.verification_failed",
                              "The queued message could not be verified and will not be sent.");
}
} // namespace

ProtectedLocalDraftPayloadError::ProtectedLocalDraftPayloadError(Case kind, std::int64_t version)
    : std::runtime_error(draftText(kind)), case_(kind), version_(version) {}

ProtectedMessagePayloadError::ProtectedMessagePayloadError(Case kind, std::int64_t version)
    : std::runtime_error(messageText(kind)), case_(kind), version_(version) {}

} // namespace varek::store
