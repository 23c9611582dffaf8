#pragma once
// The durable queue entry of a newly synchronised message whose rules are
// still to be evaluated (entity "PendingRuleEvaluation"), with its retry
// state; at most one per message.

#include "varek/model/entities/ReferenceDate.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace varek::model {

enum class PendingRuleEvaluationState { queued, needsReview };
std::string_view rawValue(PendingRuleEvaluationState state);
std::optional<PendingRuleEvaluationState> pendingRuleEvaluationStateFromRawValue(std::string_view text);

enum class PendingRuleEvaluationFailure {
    bodyUnavailable,
    actionFailed,
    historyUnavailable,
    destinationUnavailable,
    configurationChanged
};
std::string_view rawValue(PendingRuleEvaluationFailure failure);
std::optional<PendingRuleEvaluationFailure> pendingRuleEvaluationFailureFromRawValue(std::string_view text);

class PendingRuleEvaluation {
public:
    static constexpr std::string_view entityName = "PendingRuleEvaluation";

    explicit PendingRuleEvaluation(store::ManagedObject& object) : object_(object) {}
    // With a fresh random id and the schema's defaults ("queued", no attempt).
    static PendingRuleEvaluation insert(store::ObjectContext& context) {
        return PendingRuleEvaluation(insertEntity(context, entityName));
    }

    store::ManagedObject& object() const { return *object_; }
    bool isLive() const { return model::isLive(object_.get()); }

    Uuid id() const { return object_->get(store::keys::pendingRuleEvaluation::id); }
    Uuid messageID() const { return object_->get(store::keys::pendingRuleEvaluation::messageID); }
    void setMessageID(const Uuid& value) { object_->set(store::keys::pendingRuleEvaluation::messageID, value); }
    Uuid accountID() const { return object_->get(store::keys::pendingRuleEvaluation::accountID); }
    void setAccountID(const Uuid& value) { object_->set(store::keys::pendingRuleEvaluation::accountID, value); }
    store::Date createdAt() const { return object_->get(store::keys::pendingRuleEvaluation::createdAt); }
    void setCreatedAt(store::Date value) { object_->set(store::keys::pendingRuleEvaluation::createdAt, value); }
    std::optional<store::Date> nextAttemptAt() const {
        return object_->optional(store::keys::pendingRuleEvaluation::nextAttemptAt);
    }
    void setNextAttemptAt(std::optional<store::Date> value) {
        object_->set(store::keys::pendingRuleEvaluation::nextAttemptAt, value);
    }
    std::int64_t attemptCount() const { return object_->get(store::keys::pendingRuleEvaluation::attemptCount); }
    void setAttemptCount(std::int64_t value) { object_->set(store::keys::pendingRuleEvaluation::attemptCount, value); }
    std::string stateRaw() const { return requiredText(*object_, store::keys::pendingRuleEvaluation::stateRaw); }
    void setState(PendingRuleEvaluationState state) {
        object_->set(store::keys::pendingRuleEvaluation::stateRaw, std::string(rawValue(state)));
    }
    std::optional<std::string> failureCodeRaw() const {
        return object_->optional(store::keys::pendingRuleEvaluation::failureCodeRaw);
    }
    void setFailure(std::optional<PendingRuleEvaluationFailure> failure);

    std::optional<PendingRuleEvaluationState> state() const {
        return pendingRuleEvaluationStateFromRawValue(stateRaw());
    }

    // The evaluated message; the message's side of the link is one-to-one.
    void setMessage(store::ManagedObject* message) { object_->setToOne("message", message); }

private:
    store::ObjectHandle object_;
};

// The counts the rules settings show.
struct PendingRuleEvaluationSummary {
    std::int64_t queued = 0;
    std::int64_t needsReview = 0;

    friend bool operator==(const PendingRuleEvaluationSummary&, const PendingRuleEvaluationSummary&) = default;
};

} // namespace varek::model
