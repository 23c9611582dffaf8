#include "varek/model/entities/SenderIdentityEditPolicy.h"

#include "varek/foundation/Localization.h"
#include "varek/model/entities/EmailAccount.h"

namespace varek::model::SenderIdentityEditPolicy {

EditError::EditError(Case kind)
    : std::runtime_error(foundation::Localization::text(
          "settings.identities.error.unavailable",
          "This account or sender identity is no longer available. Close the editor and select an existing account or "
          "identity.")),
      kind_(kind) {}

std::optional<EmailIdentity> editableIdentity(const std::optional<store::Uuid>& identityID, const EmailAccount& account,
                                              const store::ObjectContext& context) {
    if (account.object().context() != &context || account.object().isDeleted() || account.isLocalArchive())
        throw EditError();
    if (!identityID) return std::nullopt;
    for (const EmailIdentity& identity : account.identities()) {
        if (!identity.object().isDeleted() && identity.object().context() == &context && identity.id() == *identityID)
            return identity;
    }
    throw EditError();
}

} // namespace varek::model::SenderIdentityEditPolicy
