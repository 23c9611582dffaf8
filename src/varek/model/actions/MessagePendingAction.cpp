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

// Both are written as a range over every value the column can hold rather
// than as a presence test: without statistics SQLite walks the whole table
// for IS NOT NULL, but it reads a range bounded on both sides through the
// index. Every stored action is UTF-8 text, which never holds the byte 0xFF,
// so the range holds exactly the rows that have one.
Predicate hasPendingActionPredicate() {
    return Predicate::compare("pendingActionRaw", Predicate::Op::greaterOrEqual, std::string()) &&
           Predicate::compare("pendingActionRaw", Predicate::Op::less, std::string("\xFF"));
}

Predicate hasPendingReadStatePredicate() {
    return Predicate::compare("pendingReadStateRaw", Predicate::Op::greaterOrEqual, false) &&
           Predicate::compare("pendingReadStateRaw", Predicate::Op::lessOrEqual, true);
}

Predicate pendingActionPredicate(const std::optional<store::Uuid>& accountID) {
    std::vector<Predicate> parts;
    parts.push_back(
        hasPendingActionPredicate() &&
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
