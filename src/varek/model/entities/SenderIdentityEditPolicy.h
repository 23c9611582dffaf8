#pragma once

#include "varek/model/entities/EmailIdentity.h"

#include <optional>
#include <stdexcept>

namespace varek::model {

class EmailAccount;

// Checks, before an identity edit is saved, that the account and the
// identity being edited still exist in the editor's context and may be
// edited. Sync and other windows may change or delete them meanwhile.
namespace SenderIdentityEditPolicy {

class EditError : public std::runtime_error {
public:
    enum class Case { unavailable };

    explicit EditError(Case kind = Case::unavailable);
    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

// No identity id: none (the editor creates a new identity). Otherwise the
// live identity of the account with that id in `context`. Throws
// `unavailable` when the account is gone, deleted, a local archive or of
// another context, or when no such identity qualifies.
std::optional<EmailIdentity> editableIdentity(const std::optional<store::Uuid>& identityID, const EmailAccount& account,
                                              const store::ObjectContext& context);

} // namespace SenderIdentityEditPolicy

} // namespace varek::model
