#include "varek/services/search/MailSearchTargets.h"

#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/TextOrdering.h"

#include <algorithm>

namespace varek::services {

namespace {

using model::MailSearchLocationScope;

bool isEligible(const model::Mailbox& mailbox) {
    const auto account = mailbox.account();
    if (!account) return false;
    return !account->isLocalArchive() || account->archiveImportStateRaw() == std::optional<std::string>("committed");
}

} // namespace

MailSearchTarget searchTarget(const model::Mailbox& mailbox, const model::EmailAccount& account) {
    std::optional<std::uint32_t> uidValidity;
    if (const auto stored = mailbox.uidValidity()) uidValidity = static_cast<std::uint32_t>(*stored);
    return {account.id(), mailbox.id(), mailbox.path(), uidValidity, !account.isLocalArchive() && account.isEnabled()};
}

std::vector<MailSearchTarget> makeSearchTargets(MailSearchLocationScope scope,
                                                const std::optional<model::Mailbox>& currentMailbox,
                                                const std::vector<model::Mailbox>& mailboxes, bool unifiedInbox) {
    std::vector<model::Mailbox> eligible;
    for (const auto& mailbox : mailboxes)
        if (isEligible(mailbox)) eligible.push_back(mailbox);

    std::vector<model::Mailbox> selected;
    if (unifiedInbox && scope != MailSearchLocationScope::allAccounts) {
        for (const auto& mailbox : eligible)
            if (mailbox.specialUse() == model::MailboxType::inbox) selected.push_back(mailbox);
    } else if (unifiedInbox || scope == MailSearchLocationScope::allAccounts) {
        selected = eligible;
    } else if (scope == MailSearchLocationScope::currentMailbox) {
        if (currentMailbox && std::any_of(eligible.begin(), eligible.end(),
                                          [&](const auto& m) { return m.id() == currentMailbox->id(); }))
            selected.push_back(*currentMailbox);
    } else if (const auto account = currentMailbox ? currentMailbox->account() : std::nullopt) {
        for (const auto& mailbox : eligible)
            if (mailbox.account()->id() == account->id()) selected.push_back(mailbox);
    }

    std::vector<MailSearchTarget> targets;
    for (const auto& mailbox : selected)
        if (const auto account = mailbox.account()) targets.push_back(searchTarget(mailbox, *account));
    std::stable_sort(targets.begin(), targets.end(), [](const MailSearchTarget& a, const MailSearchTarget& b) {
        if (a.accountID != b.accountID) return a.accountID.toUpperString() < b.accountID.toUpperString();
        if (const int order = model::localizedStandardCompare(a.mailboxPath, b.mailboxPath); order != 0)
            return order < 0;
        return a.mailboxID.toUpperString() < b.mailboxID.toUpperString();
    });
    return targets;
}

} // namespace varek::services
