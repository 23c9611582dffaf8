#pragma once
// The durable list of messages that the user's rules still have to look at:
// one PendingRuleEvaluation row per message, created when the sync engine
// stores a new message, taken in due order by the rule runs, pushed back
// after a failure (5, 10, 20, 40 s) and set aside for review after the
// fifth, put back by the user's retry, and purged once it can no longer
// apply.
//
// A store object belongs to the thread of its context (the main thread for
// the rule runs and the rules settings) and keeps nothing but the context and
// the clock; callers build one whenever they need it. The two static
// operations work on any context, on that context's own thread (the sync
// engine calls them on its background context). Only purge, failure and
// requeue save, each in one transaction of its own that leaves nothing
// behind when it fails.

#include "varek/model/entities/Message.h"
#include "varek/model/rules/PendingRuleEvaluation.h"
#include "varek/store/ObjectContext.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace varek::services {

class PendingRuleEvaluationStore {
public:
    using Clock = std::function<store::Date()>;

    // No list fetch returns more rows than this, whatever limit is asked.
    static constexpr std::int64_t maximumFetchLimit = 500;
    // The last failure before a record waits for review.
    static constexpr std::int64_t maximumAttempts = 5;

    explicit PendingRuleEvaluationStore(store::ObjectContext& context, Clock now = store::now);

    store::ObjectContext& context() const { return *context_; }

    // Whether rules may still act on the message: a live, server-backed
    // (UID 1 to 2^32 - 1), non-draft message outside Drafts, not marked or
    // queued for deletion, of an account that is not a local archive. A
    // pending move does not stop it. Reads only `context`.
    static bool isEligibleMessage(const model::Message& message, const store::ObjectContext& context);

    // The message's record: the one it already has, a stored one found by
    // message id (linked back to it), or a new "queued" record due at `date`.
    // None for a message rules may not touch. Does not save. Throws the
    // lookup's fetch error.
    static std::optional<model::PendingRuleEvaluation>
    enqueueForSyncedMessage(const model::Message& message, store::ObjectContext& context, store::Date date);

    // Up to `limit` (at most 500) queued records due now, of enabled
    // accounts (of one account when given), by next attempt, creation, id.
    std::vector<model::PendingRuleEvaluation> dueEvaluations(const std::optional<store::Uuid>& accountID,
                                                             std::int64_t limit);

    // Deletes up to `limit` (at most 500) of the oldest records, in any
    // state, that can no longer apply: no message, a message whose id or
    // account no longer matches the record, or one rules may not touch
    // (whether its account is enabled does not count). Gives the number
    // deleted; saves only when there is something to delete.
    std::int64_t purgeInvalidEvaluations(std::int64_t limit);

    // Records a failed evaluation of a queued record of an enabled account
    // and saves; any other record is left as it is.
    void updateIfQueued(const model::PendingRuleEvaluation& evaluation, model::PendingRuleEvaluationFailure failure);

    // Puts the records whose messages are still eligible back to "queued",
    // due now, with no attempt and no failure, in one saved transaction;
    // opens none when no record qualifies.
    void requeueEligibleEvaluations(const std::vector<model::PendingRuleEvaluation>& evaluations);

    // The number of records in `state`, of one account when given, counted
    // in the store.
    std::int64_t summary(model::PendingRuleEvaluationState state, const std::optional<store::Uuid>& accountID);

private:
    bool isRegistered(const model::PendingRuleEvaluation& evaluation) const;
    void recordFailure(model::PendingRuleEvaluation& evaluation, model::PendingRuleEvaluationFailure failure);

    store::ObjectContext* context_;
    Clock now_;
};

} // namespace varek::services
