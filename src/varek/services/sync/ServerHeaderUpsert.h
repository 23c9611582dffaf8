#pragma once
// Headers fetched from one IMAP mailbox (a page of server search results)
// written into the rows of that mailbox: a header whose UID has a row
// updates it, any other header inserts one. What the user changed locally
// and the server has not seen yet is kept: a row placed here by a move still
// in flight is never matched by UID, a pending read state or flag change is
// not overwritten, and stored identity fields are only filled while empty.
// Never deletes a row, never touches the mailbox's counters.
//
// Runs synchronously on the thread of `context`, which `mailbox` belongs to;
// does not save. On a throw the rows changed before it stay changed in the
// unsaved context, for the caller to save or discard.
#include "varek/model/entities/Mailbox.h"
#include "varek/services/imap/IMAPValues.h"
#include "varek/store/ObjectContext.h"

#include <vector>

namespace varek::services {

// Throws what fetchMessagesByUID throws (before any row is changed) and
// what indexing a row's conversation identifiers throws.
void upsertMessagesFromHeaders(const std::vector<IMAPMessageHeader>& headers, const model::Mailbox& mailbox,
                               store::ObjectContext& context);

} // namespace varek::services
