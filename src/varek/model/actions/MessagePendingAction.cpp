#include "varek/model/actions/MessagePendingAction.h"

#include "varek/model/entities/Message.h"
#include "varek/model/entities/RawValueTable.h"

namespace varek::model {

namespace {

using store::Predicate;

constexpr RawValueTable<MessagePendingActionStatus, 4> statuses{{
    {MessagePendingActionStatus::queued, "queued"},
    {MessagePendingActionStatus::processing, "processing"},
    {MessagePendingActionStatus::awaitingSync, "awaitingSync"},
    {MessagePendingActionStatus::failed, "failed"},
}};

} // namespace

std::string_view rawValue(MessagePendingActionStatus status) { return statuses.rawValue(status); }

std::optional<MessagePendingActionStatus> messagePendingActionStatusFromRawValue(std::string_view text) {
    return statuses.fromRawValue(text);
}

bool isPendingMoveOrDelete(const std::optional<std::string>& pendingActionRaw) {
    return messagePendingActionFromRawValue(pendingActionRaw).has_value();
}

Predicate pendingActionPredicate(const std::optional<store::Uuid>& accountID) {
    std::vector<Predicate> parts;
    parts.push_back(
        Predicate::notNil("pendingActionRaw") &&
        (Predicate::isNil("pendingActionStatusRaw") ||
         Predicate::notEqual("pendingActionStatusRaw", std::string(rawValue(MessagePendingActionStatus::failed)))));
    if (accountID) {
        parts.push_back(Predicate::equal("mailbox.account.id", *accountID));
    }
    return Predicate::allOf(std::move(parts));
}

Predicate pendingMovePredicate(const store::Uuid& accountID, const std::string& path) {
    return Predicate::allOf({pendingActionPredicate(accountID),
                             Predicate::equal("pendingActionRaw", std::string(rawValue(MessagePendingAction::move))) &&
                                 Predicate::equal("pendingSourceMailboxPath", path)});
}

Predicate pendingMoveSourcePredicate(const store::Uuid& accountID, const std::string& path) {
    return Predicate::allOf(
        {pendingActionPredicate(accountID), Predicate::equal("pendingSourceMailboxPath", path) ||
                                                Predicate::equal("pendingDestinationMailboxPath", path)});
}

} // namespace varek::model
