#include "varek/services/accounts/AccountCredentialCommitScope.h"

namespace varek::services {

namespace {

bool isLiveIn(const model::EmailAccount& account, const store::ObjectContext& context) {
    const auto& object = account.object();
    return object.context() == &context && !object.isDeleted();
}

} // namespace

std::optional<AccountCredentialCommitScope> AccountCredentialCommitScope::make(const model::EmailAccount& account,
                                                                               const store::ObjectContext& context) {
    if (!isLiveIn(account, context)) {
        return std::nullopt;
    }
    return AccountCredentialCommitScope{account.id(), account.object().objectId()};
}

bool AccountCredentialCommitScope::matches(const model::EmailAccount& account,
                                           const store::ObjectContext& context) const {
    return isLiveIn(account, context) && account.object().objectId() == objectID && account.id() == accountID;
}

} // namespace varek::services
