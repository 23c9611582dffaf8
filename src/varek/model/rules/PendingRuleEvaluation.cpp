#include "varek/model/rules/PendingRuleEvaluation.h"

#include "varek/model/entities/RawValueTable.h"

namespace varek::model {

namespace {

constexpr RawValueTable<PendingRuleEvaluationState, 2> states{{
    {PendingRuleEvaluationState::queued, "queued"},
    {PendingRuleEvaluationState::needsReview, "needsReview"},
}};

constexpr RawValueTable<PendingRuleEvaluationFailure, 5> failures{{
    {PendingRuleEvaluationFailure::bodyUnavailable, "bodyUnavailable"},
    {PendingRuleEvaluationFailure::actionFailed, "actionFailed"},
    {PendingRuleEvaluationFailure::historyUnavailable, "historyUnavailable"},
    {PendingRuleEvaluationFailure::destinationUnavailable, "destinationUnavailable"},
    {PendingRuleEvaluationFailure::configurationChanged, "configurationChanged"},
}};

} // namespace

std::string_view rawValue(PendingRuleEvaluationState state) { return states.rawValue(state); }

std::optional<PendingRuleEvaluationState> pendingRuleEvaluationStateFromRawValue(std::string_view text) {
    return states.fromRawValue(text);
}

std::string_view rawValue(PendingRuleEvaluationFailure failure) { return failures.rawValue(failure); }

std::optional<PendingRuleEvaluationFailure> pendingRuleEvaluationFailureFromRawValue(std::string_view text) {
    return failures.fromRawValue(text);
}

void PendingRuleEvaluation::setFailure(std::optional<PendingRuleEvaluationFailure> failure) {
    object_->set(store::keys::pendingRuleEvaluation::failureCodeRaw,
                 failure ? std::optional<std::string>(std::string(rawValue(*failure))) : std::nullopt);
}

} // namespace varek::model
