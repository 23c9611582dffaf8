#include "varek/services/sync/PendingRuleEvaluationStore.h"

#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/store/TransactionalMutation.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

namespace varek::services {

using model::PendingRuleEvaluation;
using store::FetchRequest;
using store::Predicate;
using store::SortDescriptor;

namespace {

constexpr std::int64_t largestUID = 4294967295;
constexpr std::string_view queuedRaw = "queued";

std::size_t cappedLimit(std::int64_t limit) {
    return std::size_t(std::min(limit, PendingRuleEvaluationStore::maximumFetchLimit));
}

std::vector<PendingRuleEvaluation> evaluations(const std::vector<store::ManagedObject*>& objects) {
    std::vector<PendingRuleEvaluation> result;
    result.reserve(objects.size());
    for (auto* object : objects)
        result.emplace_back(*object);
    return result;
}

std::optional<model::Message> evaluatedMessage(const PendingRuleEvaluation& evaluation) {
    auto* message = evaluation.object().toOne("message");
    if (message == nullptr) return std::nullopt;
    return model::Message(*message);
}

// The ids of records that point at a message whose own id, or whose
// account's id, is not the one the record was written for. Two key paths
// compared with each other cannot be a store predicate, so these few
// columns of every linked record are read and compared here.
std::vector<store::Value> mismatchedRecordIDs(store::ObjectContext& context) {
    FetchRequest request(std::string(PendingRuleEvaluation::entityName),
                         !Predicate::relationshipIs("message", std::nullopt));
    const auto rows =
        context.fetchValues(request, {"id", "messageID", "message.id", "accountID", "message.mailbox.account.id"});
    std::vector<store::Value> ids;
    for (const auto& row : rows) {
        const bool messageMoved = row.at(1) != row.at(2);
        // An absent account is purged by its own predicate.
        const bool accountMoved = !std::holds_alternative<std::monostate>(row.at(4)) && row.at(3) != row.at(4);
        if (messageMoved || accountMoved) ids.push_back(row.at(0));
    }
    return ids;
}

Predicate invalidRecordPredicate(std::vector<store::Value> mismatched) {
    std::vector<Predicate> any{
        Predicate::relationshipIs("message", std::nullopt),
        Predicate::relationshipIs("message.mailbox", std::nullopt),
        Predicate::relationshipIs("message.mailbox.account", std::nullopt),
        // A stored message without a UID reads as UID 0.
        Predicate::isNil("message.uid"),
        Predicate::compare("message.uid", Predicate::Op::lessOrEqual, std::int64_t(0)),
        Predicate::compare("message.uid", Predicate::Op::greater, largestUID),
        Predicate::equal("message.isDraft", true),
        Predicate::equal("message.isDeletedFlag", true),
        Predicate::notNil("message.protectedLocalDraftPayloadData"),
        Predicate::notNil("message.protectedRemoteDraftRevisionData"),
        Predicate::equal("message.pendingActionRaw", std::string(model::rawValue(model::MessagePendingAction::remove))),
        Predicate::equal("message.mailbox.specialUseRaw", std::string(model::rawValue(model::MailboxType::drafts))),
        Predicate::equal("message.mailbox.account.accountKindRaw",
                         std::string(model::EmailAccount::localArchiveKindRaw)),
    };
    if (!mismatched.empty()) any.push_back(Predicate::in("id", std::move(mismatched)));
    return Predicate::anyOf(std::move(any));
}

} // namespace

PendingRuleEvaluationStore::PendingRuleEvaluationStore(store::ObjectContext& context, Clock now)
    : context_(&context), now_(std::move(now)) {}

bool PendingRuleEvaluationStore::isEligibleMessage(const model::Message& message, const store::ObjectContext& context) {
    auto& object = message.object();
    if (object.isDeleted() || object.context() != &context) return false;
    const auto uid = object.optional(store::keys::message::uid).value_or(0);
    if (uid < 1 || uid > largestUID) return false;
    if (message.isDraft() || object.optional(store::keys::message::protectedLocalDraftPayloadData) ||
        object.optional(store::keys::message::protectedRemoteDraftRevisionData)) {
        return false;
    }
    const auto mailbox = message.mailbox();
    if (mailbox && mailbox->specialUse() == model::MailboxType::drafts) return false;
    if (message.isDeletedFlag() ||
        model::messagePendingActionFromRawValue(message.pendingActionRaw()) == model::MessagePendingAction::remove)
        return false;
    if (!mailbox) return false;
    const auto account = mailbox->account();
    return account && !account->isLocalArchive();
}

std::optional<PendingRuleEvaluation> PendingRuleEvaluationStore::enqueueForSyncedMessage(const model::Message& message,
                                                                                         store::ObjectContext& context,
                                                                                         store::Date date) {
    if (!isEligibleMessage(message, context)) return std::nullopt;
    const auto mailbox = message.mailbox();
    const auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account) return std::nullopt;
    auto& object = message.object();
    if (auto* existing = object.toOne("pendingRuleEvaluation"); existing && !existing->isDeleted()) {
        return PendingRuleEvaluation(*existing);
    }
    if (!object.isInserted()) {
        FetchRequest request(std::string(PendingRuleEvaluation::entityName),
                             Predicate::equal("messageID", message.id()));
        request.limit = 1;
        if (const auto found = context.fetch(request); !found.empty()) {
            PendingRuleEvaluation evaluation(*found.front());
            evaluation.setMessage(&object);
            return evaluation;
        }
    }
    auto evaluation = PendingRuleEvaluation::insert(context);
    evaluation.setMessageID(message.id());
    evaluation.setAccountID(account->id());
    evaluation.setCreatedAt(date);
    evaluation.setNextAttemptAt(date);
    evaluation.setAttemptCount(0);
    evaluation.setState(model::PendingRuleEvaluationState::queued);
    evaluation.setFailure(std::nullopt);
    evaluation.setMessage(&object);
    return evaluation;
}

std::vector<PendingRuleEvaluation>
PendingRuleEvaluationStore::dueEvaluations(const std::optional<store::Uuid>& accountID, std::int64_t limit) {
    if (limit < 1) return {};
    const auto now = now_();
    std::vector<Predicate> all{
        Predicate::equal("stateRaw", std::string(queuedRaw)),
        Predicate::isNil("nextAttemptAt") || Predicate::compare("nextAttemptAt", Predicate::Op::lessOrEqual, now),
        Predicate::equal("message.mailbox.account.isEnabled", true),
    };
    if (accountID) all.push_back(Predicate::equal("accountID", *accountID));
    FetchRequest request(std::string(PendingRuleEvaluation::entityName), Predicate::allOf(std::move(all)),
                         {SortDescriptor{"nextAttemptAt"}, SortDescriptor{"createdAt"}, SortDescriptor{"id"}});
    request.limit = cappedLimit(limit);
    return evaluations(context_->fetch(request));
}

std::int64_t PendingRuleEvaluationStore::purgeInvalidEvaluations(std::int64_t limit) {
    if (limit < 1) return 0;
    FetchRequest request(std::string(PendingRuleEvaluation::entityName),
                         invalidRecordPredicate(mismatchedRecordIDs(*context_)),
                         {SortDescriptor{"createdAt"}, SortDescriptor{"id"}});
    request.limit = cappedLimit(limit);
    const auto invalid = context_->fetch(request);
    if (invalid.empty()) return 0;
    store::saveTransactionally(*context_, [&] {
        for (auto* object : invalid)
            context_->deleteObject(*object);
    });
    return std::int64_t(invalid.size());
}

bool PendingRuleEvaluationStore::isRegistered(const PendingRuleEvaluation& evaluation) const {
    const auto& object = evaluation.object();
    return !object.isDeleted() && object.context() == context_;
}

void PendingRuleEvaluationStore::updateIfQueued(const PendingRuleEvaluation& evaluation,
                                                model::PendingRuleEvaluationFailure failure) {
    if (!isRegistered(evaluation) || evaluation.stateRaw() != queuedRaw) return;
    const auto message = evaluatedMessage(evaluation);
    const auto mailbox = message ? message->mailbox() : std::nullopt;
    const auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account || !account->isEnabled()) return;
    auto record = evaluation;
    store::saveTransactionally(*context_, [&] { recordFailure(record, failure); });
}

void PendingRuleEvaluationStore::recordFailure(PendingRuleEvaluation& evaluation,
                                               model::PendingRuleEvaluationFailure failure) {
    const auto attempts = std::clamp<std::int64_t>(evaluation.attemptCount(), 0, maximumAttempts - 1) + 1;
    evaluation.setAttemptCount(attempts);
    evaluation.setFailure(failure);
    if (attempts < maximumAttempts) {
        const auto delay = std::min<std::int64_t>(5LL << (attempts - 1), 3600);
        evaluation.setNextAttemptAt(now_() + std::chrono::seconds(delay));
    } else {
        evaluation.setState(model::PendingRuleEvaluationState::needsReview);
        evaluation.setNextAttemptAt(std::nullopt);
    }
}

void PendingRuleEvaluationStore::requeueEligibleEvaluations(const std::vector<PendingRuleEvaluation>& evaluations) {
    std::vector<PendingRuleEvaluation> eligible;
    for (const auto& evaluation : evaluations) {
        if (!isRegistered(evaluation)) continue;
        const auto message = evaluatedMessage(evaluation);
        if (message && isEligibleMessage(*message, *context_)) eligible.push_back(evaluation);
    }
    if (eligible.empty()) return;
    store::saveTransactionally(*context_, [&] {
        const auto now = now_();
        for (auto& evaluation : eligible) {
            evaluation.setState(model::PendingRuleEvaluationState::queued);
            evaluation.setNextAttemptAt(now);
            evaluation.setAttemptCount(0);
            evaluation.setFailure(std::nullopt);
        }
    });
}

std::int64_t PendingRuleEvaluationStore::summary(model::PendingRuleEvaluationState state,
                                                 const std::optional<store::Uuid>& accountID) {
    auto predicate = Predicate::equal("stateRaw", std::string(model::rawValue(state)));
    if (accountID) predicate = predicate && Predicate::equal("accountID", *accountID);
    return context_->count(FetchRequest(std::string(PendingRuleEvaluation::entityName), std::move(predicate)));
}

} // namespace varek::services
