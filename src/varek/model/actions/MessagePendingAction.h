#pragma once
// The one pending server action a stored message may carry, and the store
// queries over it that the queued actions and the sync engine use.

#include "varek/model/entities/Message.h"
#include "varek/store/Predicate.h"

#include <optional>
#include <string>
#include <string_view>

namespace varek::model {

// Stored in `pendingActionStatusRaw` as its exact raw value.
enum class MessagePendingActionStatus { queued, processing, awaitingSync, failed };

std::string_view rawValue(MessagePendingActionStatus status);
// Exact, case-sensitive: "Queued" is no status.
std::optional<MessagePendingActionStatus> messagePendingActionStatusFromRawValue(std::string_view text);

// The queued action itself, `MessagePendingAction`, is declared with the
// message.
// A queued "move" or "delete" (any other text is no such action).
bool isPendingMoveOrDelete(const std::optional<std::string>& pendingActionRaw);

// Messages with a pending action of any text, failed or not; and messages
// with a read state the server has not confirmed yet. Few among many, each
// found through its index.
store::Predicate hasPendingActionPredicate();
store::Predicate hasPendingReadStatePredicate();
// Messages with a pending action that has not failed (no status counts as
// not failed), of the account when one is given.
store::Predicate pendingActionPredicate(const std::optional<store::Uuid>& accountID);
// ... whose pending action is a move out of the mailbox at `path`.
store::Predicate pendingMovePredicate(const store::Uuid& accountID, const std::string& path);
// ... whose pending action, of any kind, has the mailbox at `path` as its
// source or destination.
store::Predicate pendingMoveSourcePredicate(const store::Uuid& accountID, const std::string& path);

} // namespace varek::model
