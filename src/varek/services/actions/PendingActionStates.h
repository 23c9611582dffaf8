#pragma once
// The state changes of a queued move or delete: the pending fields on the
// message and its checkpoint receipt, written before and after every server
// command so that an interrupted action can be verified rather than repeated.
// Every function changes objects of one context on that context's thread and
// never saves: the caller runs it as one transaction with the coordinator's
// saver, so a transition is stored whole or not at all.

#include "ostrel/imap/types/CopyResult.h"
#include "varek/model/actions/MessageMutationReceipt.h"
#include "varek/model/actions/MessagePendingAction.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/services/imap/IMAPMutationOutcomes.h"
#include "varek/services/imap/IMAPValues.h"
#include "varek/store/ObjectContext.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace varek::services {

using MutationClock = std::function<store::Date()>;

using model::isPendingMoveOrDelete;
using model::MessagePendingAction;
using model::messagePendingActionFromRawValue;

// The plan of server commands of one action, chosen once when its receipt
// is created.
enum class MessageMutationMethod {
    nativeMove,
    copyStoreExpunge,
    copyStoreDeferredExpunge,
    deleteStoreExpunge,
    deleteStoreDeferredExpunge,
};
std::string_view rawValue(MessageMutationMethod method);

struct MessageMutationPlan {
    MessageMutationMethod method;
    IMAPMessageMutationCommand firstCommand;
    bool operator==(const MessageMutationPlan&) const = default;
};
// A delete never uses MOVE; without UIDPLUS the original stays flagged
// \Deleted in its mailbox rather than risk expunging other messages.
MessageMutationPlan messageMutationPlan(MessagePendingAction action, bool supportsMove, bool supportsUIDPlus);

// The text of every action parked for review.
std::string messageActionNeedsReviewText();

// Receipt status values.
inline constexpr std::string_view receiptStatusActive = "active";
inline constexpr std::string_view receiptStatusNeedsReview = "needsReview";

// The largest IMAP UID; a stored UID above it can never address a message.
inline constexpr std::int64_t largestIMAPUID = 4294967295LL;

// Every local change of a message retires its waiting rule evaluation, so
// that no rule acts on the message afterwards.
bool hasPendingRuleEvaluation(const model::Message& message);
void removePendingRuleEvaluation(const model::Message& message);

// Counters never go below zero.
void lowerMailboxCounts(model::Mailbox& mailbox, std::int64_t messages, std::int64_t unread);
void raiseMailboxCounts(model::Mailbox& mailbox, std::int64_t messages, std::int64_t unread);

// Clears all seven pending fields of a move or delete.
void clearPendingAction(model::Message& message);

// Puts back the local effect of an earlier attempt that was rolled back
// (status "failed"); any other status changes nothing.
void reapplyFailedActionLocally(model::Message& message, model::Mailbox& source,
                                const std::optional<model::Mailbox>& destination);

// The first checkpoint, before any command: returns the message's receipt
// (an existing one unchanged) and marks the message "processing". Throws
// IMAPMessageMutationError definitively rejected when the message has no
// usable source UID.
model::MessageMutationReceipt createMutationCheckpoint(const MutationClock& now, model::Message& message,
                                                       model::Mailbox& source,
                                                       const std::optional<model::Mailbox>& destination,
                                                       const model::EmailAccount& account, MessagePendingAction action,
                                                       MessageMutationMethod method,
                                                       IMAPMessageMutationCommand firstCommand,
                                                       const IMAPMessageMutationObservation& observation,
                                                       store::ObjectContext& context);

// How a receipt names its mailboxes to the server: by the server's names it
// recorded; a receipt written before they were kept takes the name its
// mailbox row keeps, while that row still has the receipt's path; else the
// path alone. The destination is none for a delete.
IMAPMailboxAddress receiptSourceMailbox(const model::MessageMutationReceipt& receipt, store::ObjectContext& context);
std::optional<IMAPMailboxAddress> receiptDestinationMailbox(const model::MessageMutationReceipt& receipt,
                                                            store::ObjectContext& context);
// The receipt's observation request, its mailboxes named as above.
std::optional<IMAPMessageMutationObservationRequest>
receiptObservationRequest(const model::MessageMutationReceipt& receipt, store::ObjectContext& context);

// Before every command.
void recordCommandCheckpoint(model::MessageMutationReceipt& receipt, IMAPMessageMutationCommand command,
                             const MutationClock& now, model::Message& message);
// After the server accepted a command. `mappings` is given for a copy or
// native move only (possibly empty); without it the destination identity
// stays as it was.
void recordMutationStage(model::MessageMutationReceipt& receipt, ostrel::imap::MessageMoveStage stage,
                         std::optional<std::uint32_t> destinationUIDValidity,
                         const std::optional<std::vector<IMAPUIDMapping>>& mappings, const MutationClock& now);
// A command was sent and its answer is not known.
void recordUnknownMutationOutcome(model::MessageMutationReceipt& receipt, IMAPMessageMutationCommand command,
                                  const MutationClock& now, model::Message& message, const std::string& text,
                                  model::EmailAccount& account);
// Every command accepted: a delete removes the message; a move clears its
// pending fields when the destination identity is known and matches, else
// leaves it "awaitingSync". The receipt is deleted.
void finalizeMessageMutation(model::EmailAccount& account, model::MessageMutationReceipt& receipt,
                             model::Message& message, store::ObjectContext& context);
// The outcome cannot be established safely; the receipt is kept, final.
void markMutationNeedsReview(model::MessageMutationReceipt& receipt, std::string_view code, const MutationClock& now,
                             model::Message& message, const std::string& text, model::EmailAccount& account);
// The server refused before anything changed there: the local effect is
// undone, the action "failed" with the text, the receipt deleted; the other
// pending fields stay so that a later run can try again.
void rollBackMessageAction(model::MessageMutationReceipt& receipt, model::Message& message,
                           const std::optional<model::Mailbox>& source,
                           const std::optional<model::Mailbox>& destination, const std::string& text,
                           model::EmailAccount& account, store::ObjectContext& context);

// Whether the run may start or resume the message's action.
bool isEligibleForPendingActionProcessing(
    const model::Message& message, const std::unordered_set<store::ObjectId>& excluded,
    const std::unordered_map<store::Uuid, model::MessageMutationReceipt>& receiptsByMessageID);

// What an interrupted action's receipt and the server's present state allow:
// done, go on with a command, or review with a reason code. A command is
// sent again only where its effect is absent; an action counts as done only
// where its effect is seen.
struct ResumeDecision {
    struct Accepted {
        bool operator==(const Accepted&) const = default;
    };
    struct Continue {
        IMAPMessageMutationCommand command;
        bool operator==(const Continue&) const = default;
    };
    struct Review {
        std::string_view code;
        bool operator==(const Review&) const = default;
    };
    std::variant<Accepted, Continue, Review> outcome;
    bool operator==(const ResumeDecision&) const = default;
};
// `command` is the receipt's last command; `copyAccepted` whether its stage
// says the server accepted a copy.
ResumeDecision decideResume(const IMAPMessageMutationObservation& seen, bool isMove,
                            IMAPMessageMutationCommand command, bool copyAccepted, bool supportsUIDPlus);

} // namespace varek::services
