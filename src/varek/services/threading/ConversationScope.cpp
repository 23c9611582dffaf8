#include "varek/services/threading/ConversationScope.h"

#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/model/entities/TextOrdering.h"
#include "varek/services/search/MailSearchTargets.h"
#include "varek/services/threading/ConversationRepositoryError.h"

#include <algorithm>

namespace varek::services {

namespace {

using model::MailboxType;

bool belongsTo(const model::Mailbox& mailbox, const model::EmailAccount& account) {
    const auto owner = mailbox.account();
    return owner && owner->id() == account.id();
}

} // namespace

ConversationScopeIDs conversationScopeMailboxIDs(const model::EmailAccount& account, const model::Message& message) {
    ConversationScopeIDs scope;
    for (const auto& mailbox : account.mailboxes()) {
        const auto use = model::mailboxTypeFromRawValue(mailbox.specialUseRaw());
        if (use == MailboxType::inbox || use == MailboxType::sent || use == MailboxType::archive)
            scope.insert(mailbox.id());
    }
    if (const auto own = message.mailbox(); own && belongsTo(*own, account)) scope.insert(own->id());
    return scope;
}

std::vector<MailSearchTarget> conversationSearchTargets(const model::EmailAccount& account,
                                                        const ConversationScopeIDs& scope) {
    std::vector<model::Mailbox> mailboxes;
    for (const auto& mailbox : account.mailboxes())
        if (scope.contains(mailbox.id()) && mailbox.account()) mailboxes.push_back(mailbox);
    std::sort(mailboxes.begin(), mailboxes.end(), [](const model::Mailbox& a, const model::Mailbox& b) {
        if (a.sortOrder() != b.sortOrder()) return a.sortOrder() < b.sortOrder();
        return model::localizedStandardCompare(a.path(), b.path()) < 0;
    });
    std::vector<MailSearchTarget> targets;
    for (const auto& mailbox : mailboxes)
        targets.push_back(searchTarget(mailbox, *mailbox.account()));
    return targets;
}

model::EmailAccount actionScopeAccount(const model::Message& message, const ConversationScopeIDs& scope) {
    using Error = ConversationRepositoryError;
    const auto mailbox = message.mailbox();
    const auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account) throw Error(Error::Case::missingAccount);
    if (scope.empty() || !scope.contains(mailbox->id())) throw Error(Error::Case::invalidActionScope);
    ConversationScopeIDs own;
    for (const auto& box : account->mailboxes())
        own.insert(box.id());
    for (const auto& id : scope)
        if (!own.contains(id)) throw Error(Error::Case::invalidActionScope);
    return *account;
}

bool precedesInConversation(const model::Message& a, const model::Message& b) {
    const auto da = a.dateOrDistantPast();
    const auto db = b.dateOrDistantPast();
    if (da != db) return da < db;
    return a.id().toUpperString() < b.id().toUpperString();
}

std::string rowPreferenceKey(const model::Message& copy, const model::Message& seed) {
    std::string rank = "3";
    if (const auto mailbox = copy.mailbox()) {
        switch (model::mailboxTypeFromRawValue(mailbox->specialUseRaw()).value_or(MailboxType::other)) {
        case MailboxType::inbox: rank = "0"; break;
        case MailboxType::sent: rank = "1"; break;
        case MailboxType::archive: rank = "2"; break;
        default: break;
        }
    }
    return std::string(copy.id() == seed.id() ? "0" : "1") + "|" + (copy.bodyFetched() ? "0" : "1") + "|" + rank + "|" +
           copy.id().toUpperString();
}

} // namespace varek::services
