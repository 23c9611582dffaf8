#pragma once
// Which mailboxes a search covers, and which of them the server is asked
// about, from the location the user picked and the mailboxes a list knows.

#include "varek/model/entities/Mailbox.h"
#include "varek/services/search/MailSearchValues.h"

#include <optional>
#include <vector>

namespace varek::services {

// The target of a mailbox that has an account: searched on the server when
// the account is an enabled server account.
MailSearchTarget searchTarget(const model::Mailbox& mailbox, const model::EmailAccount& account);

// Sorted by account id, then path as file listings compare names, then
// mailbox id. Mailboxes of an unfinished archive import are never searched.
std::vector<MailSearchTarget> makeSearchTargets(model::MailSearchLocationScope scope,
                                                const std::optional<model::Mailbox>& currentMailbox,
                                                const std::vector<model::Mailbox>& mailboxes, bool unifiedInbox);

} // namespace varek::services
