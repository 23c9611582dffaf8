#pragma once
// Pins down the account row an asynchronous credential operation (an OAuth2
// sign-in, say) started on, so that its result is committed only to that
// row: same context, not deleted, same identity and same id.

#include "varek/model/entities/EmailAccount.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/ObjectId.h"

#include <optional>

namespace varek::services {

struct AccountCredentialCommitScope {
    store::Uuid accountID;
    store::ObjectId objectID;

    // None unless the row belongs to `context` and is not deleted.
    static std::optional<AccountCredentialCommitScope> make(const model::EmailAccount& account,
                                                            const store::ObjectContext& context);
    // A row without a context never matches.
    bool matches(const model::EmailAccount& account, const store::ObjectContext& context) const;
};

} // namespace varek::services
