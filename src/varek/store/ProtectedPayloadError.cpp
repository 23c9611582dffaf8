#include "varek/store/ProtectedPayloadError.h"

#include "varek/foundation/Localization.h"

namespace varek::store {

namespace {
using foundation::Localization;

std::string draftText(ProtectedLocalDraftPayloadError::Case kind) {
    if (kind == ProtectedLocalDraftPayloadError::Case::migrationRequiresMainThread) {
        return Localization::text("persistence.protected_draft.main_thread",
                                  "Local drafts can only be protected on the main thread.");
    }
    return Localization::text("persistence.protected_draft.verification_failed",
                              "A protected local draft could not be verified.");
}

std::string messageText(ProtectedMessagePayloadError::Case kind, std::int64_t version) {
    if (kind == ProtectedMessagePayloadError::Case::unsupportedVersion) {
        return Localization::format("persistence.protected_message.unsupported_version",
                                    "A protected Outbox message has the unsupported version %@.",
                                    {std::to_string(version)});
    }
    return Localization::text("persistence.protected_message.verification_failed",
                              "A protected Outbox message could not be verified.");
}
} // namespace

ProtectedLocalDraftPayloadError::ProtectedLocalDraftPayloadError(Case kind)
    : std::runtime_error(draftText(kind)), case_(kind) {}

ProtectedMessagePayloadError::ProtectedMessagePayloadError(Case kind, std::int64_t version)
    : std::runtime_error(messageText(kind, version)), case_(kind), version_(version) {}

} // namespace varek::store
