#pragma once
// Local-only drafts keep their content sealed on their Message row: the
// test for such a draft, its owning account, the storing and reading of the
// sealed payload (with a memo of the last decoded payload) and the pass that
// seals drafts stored before protection existed. All on the executor of the
// message's context.

#include "varek/model/compose/ProtectedLocalDraftPayload.h"
#include "varek/model/entities/Message.h"

namespace varek::model {

// A draft without a server copy (uid 0 or less) in a mailbox whose special
// use is exactly "drafts".
bool isLocalOnlyDraft(const Message& message);

// The id of the account owning the draft's mailbox; missingOwner without one.
store::Uuid draftAccountID(const Message& message);

// The payload of a draft stored before protection, from its clear columns.
ProtectedLocalDraftPayload localDraftPayloadFromMessage(const Message& message);

// Stores the sealed bytes, remembers the payload they hold and blanks the
// clear content columns. The caller sealed with sealVerified; does not save.
void applyProtectedLocalDraftPayload(Message& message, const ProtectedLocalDraftPayload& payload,
                                     const store::Bytes& sealed);

// The draft's validated payload: from the memo while the stored bytes are
// the ones it was made from, else opened (and remembered). Throws
// ProtectedLocalDraftPayloadError only; the row is not changed.
ProtectedLocalDraftPayload decodeProtectedLocalDraftPayload(const Message& message);
ProtectedLocalDraftPayload decodeProtectedLocalDraftPayload(const Message& message, LazyLocalFileKey& key);

// Seals every local-only draft that has no sealed payload, each reopened
// and compared before its clear columns go, and saves: all of them or, on
// the first failure, none (the error is thrown). Returns how many it sealed.
int protectLegacyDrafts(store::ObjectContext& context);

} // namespace varek::model
