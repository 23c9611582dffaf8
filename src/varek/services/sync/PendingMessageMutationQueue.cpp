#include "varek/services/sync/PendingMessageMutationQueue.h"

#include "varek/model/actions/MessagePendingAction.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/services/imap/IMAPMutationOutcomes.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include <algorithm>

namespace varek::services {

namespace keys = store::keys::pendingMessageMutation;

std::string_view rawValue(PendingMessageMutationState state) {
    switch (state) {
    case PendingMessageMutationState::queued: return "queued";
    case PendingMessageMutationState::retrying: return "retrying";
    case PendingMessageMutationState::needsReview: return "needsReview";
    }
    return "queued";
}

std::string PendingMessageMutation::mailboxPath() const { return model::requiredText(*object_, keys::mailboxPath); }
std::string PendingMessageMutation::flagRaw() const { return model::requiredText(*object_, keys::flagRaw); }
std::string PendingMessageMutation::stateRaw() const { return model::requiredText(*object_, keys::stateRaw); }

std::optional<model::MessageMutationFlag> PendingMessageMutation::flag() const {
    return model::MessageMutationFlag::fromRawValue(flagRaw());
}

std::optional<model::Message> PendingMessageMutation::message() const {
    store::ManagedObject* message = object_->toOne("message");
    if (!message) return std::nullopt;
    return model::Message(*message);
}

namespace {

// A related object that is present and not deleted.
template <typename Entity>
std::optional<Entity> live(std::optional<Entity> entity) {
    if (!entity || !entity->isLive()) return std::nullopt;
    return entity;
}

} // namespace

PendingMessageMutationQueue::PendingMessageMutationQueue(std::shared_ptr<store::ObjectContext> context, Clock now)
    : context_(std::move(context)), now_(std::move(now)) {}

std::chrono::seconds PendingMessageMutationQueue::retryDelay(std::int64_t attempts) {
    const auto exponent = std::clamp<std::int64_t>(attempts, 0, 8);
    return std::min(std::chrono::seconds(5 * (std::int64_t(1) << exponent)), std::chrono::seconds(3600));
}

bool PendingMessageMutationQueue::owns(const store::ManagedObject& row) const {
    return row.context() == context_.get() && !row.isDeleted();
}

PendingMessageMutation PendingMessageMutationQueue::enqueue(const model::Message& message,
                                                            const model::MessageMutationFlag& flag, bool desiredState) {
    if (flag.kind() == model::MessageMutationFlag::Kind::keyword &&
        !model::MessageMutationFlag::isValidKeyword(flag.keywordText())) {
        throw PendingMessageMutationError(PendingMessageMutationError::Case::invalidKeyword);
    }
    // A pending move or delete is about to change or retire the UID.
    if (model::isPendingMoveOrDelete(message.pendingActionRaw()))
        throw PendingMessageMutationError(PendingMessageMutationError::Case::remoteIdentityUnavailable);
    auto mailbox = live(message.mailbox());
    auto account = mailbox ? live(mailbox->account()) : std::nullopt;
    auto uid = model::storedUID(message.uid());
    auto uidValidity = mailbox ? mailbox->uidValidity() : std::nullopt;
    if (!account || !uid || !uidValidity || *uidValidity <= 0)
        throw PendingMessageMutationError(PendingMessageMutationError::Case::remoteIdentityUnavailable);

    const store::Date now = now_();
    const std::string flagRaw = flag.rawValue();
    store::FetchRequest request(std::string(PendingMessageMutation::entityName),
                                store::Predicate::allOf({store::Predicate::equal("accountID", account->id()),
                                                         store::Predicate::equal("mailboxID", mailbox->id()),
                                                         store::Predicate::equal("uidValidity", *uidValidity),
                                                         store::Predicate::equal("uid", message.uid()),
                                                         store::Predicate::equal("flagRaw", flagRaw)}));
    request.limit = 1;
    auto found = context_->fetch(request);

    store::ManagedObject* row = found.empty() ? nullptr : found.front();
    if (row) {
        // The row keeps its id, creation time, path and failure count: it
        // stays in its place in the due order and is due again at once.
        row->set(keys::desiredState, desiredState);
        row->set(keys::stateRaw, std::string(rawValue(PendingMessageMutationState::queued)));
        row->set(keys::updatedAt, now);
        row->set(keys::nextAttemptAt, now);
        row->set(keys::lastError, std::optional<std::string>());
    } else {
        row = &model::insertEntity(*context_, PendingMessageMutation::entityName);
        row->set(keys::accountID, account->id());
        row->set(keys::mailboxID, mailbox->id());
        row->set(keys::mailboxPath, mailbox->path());
        row->set(keys::uidValidity, *uidValidity);
        row->set(keys::uid, message.uid());
        row->set(keys::flagRaw, flagRaw);
        row->set(keys::desiredState, desiredState);
        row->set(keys::stateRaw, std::string(rawValue(PendingMessageMutationState::queued)));
        row->set(keys::createdAt, now);
        row->set(keys::updatedAt, now);
        row->set(keys::nextAttemptAt, now);
        row->set(keys::attemptCount, std::int64_t(0));
    }
    row->setToOne("message", &message.object());
    return PendingMessageMutation(*row);
}

std::vector<PendingMessageMutation>
PendingMessageMutationQueue::dueMutations(const std::optional<store::Uuid>& accountID,
                                          const std::optional<store::Date>& dueDate) {
    std::vector<store::Predicate> conditions;
    conditions.push_back(
        store::Predicate::in("stateRaw", {std::string(rawValue(PendingMessageMutationState::queued)),
                                          std::string(rawValue(PendingMessageMutationState::retrying))}));
    if (accountID) conditions.push_back(store::Predicate::equal("accountID", *accountID));
    if (dueDate) {
        conditions.push_back(store::Predicate::isNil("nextAttemptAt") ||
                             store::Predicate::compare("nextAttemptAt", store::Predicate::Op::lessOrEqual, *dueDate));
    }
    store::FetchRequest request(std::string(PendingMessageMutation::entityName),
                                store::Predicate::allOf(std::move(conditions)), {{"createdAt", true}, {"id", true}});
    std::vector<PendingMessageMutation> rows;
    for (store::ManagedObject* object : context_->fetch(request))
        rows.emplace_back(*object);
    return rows;
}

void PendingMessageMutationQueue::markRetrying(const std::vector<PendingMessageMutation>& rows,
                                               const std::string& error) {
    for (const auto& row : rows) {
        if (!owns(row.object())) continue;
        const std::int64_t attempts = row.attemptCount() + 1;
        auto& object = row.object();
        object.set(keys::stateRaw, std::string(rawValue(PendingMessageMutationState::retrying)));
        object.set(keys::attemptCount, attempts);
        object.set(keys::lastError, error);
        const store::Date now = now_();
        object.set(keys::nextAttemptAt, now + retryDelay(attempts));
        object.set(keys::updatedAt, now);
    }
}

void PendingMessageMutationQueue::markNeedsReview(const std::vector<PendingMessageMutation>& rows,
                                                  const std::string& error) {
    for (const auto& row : rows) {
        if (!owns(row.object())) continue;
        auto& object = row.object();
        object.set(keys::stateRaw, std::string(rawValue(PendingMessageMutationState::needsReview)));
        object.set(keys::lastError, error);
        object.set(keys::nextAttemptAt, std::optional<store::Date>());
        object.set(keys::updatedAt, now_());
    }
}

void PendingMessageMutationQueue::removeCompleted(const std::vector<PendingMessageMutation>& rows) {
    for (const auto& row : rows) {
        if (!owns(row.object())) continue;
        auto message = row.message();
        const auto flag = row.flag();
        const bool isSeen = flag && flag->kind() == model::MessageMutationFlag::Kind::seen;
        if (isSeen && message && mutationMatchesMessage(row, *message) &&
            message->pendingReadStateRaw() == row.desiredState()) {
            // Another live `seen` row for the same server copy still owes the
            // server a read state; the legacy value stays until that settles.
            bool otherSeenRow = false;
            for (store::ManagedObject* other : message->object().toMany("pendingMutations")) {
                if (other == &row.object() || !model::isLive(other)) continue;
                PendingMessageMutation sibling(*other);
                const auto siblingFlag = sibling.flag();
                if (siblingFlag && siblingFlag->kind() == model::MessageMutationFlag::Kind::seen &&
                    sibling.accountID() == row.accountID() && sibling.mailboxID() == row.mailboxID() &&
                    sibling.mailboxPath() == row.mailboxPath() && sibling.uidValidity() == row.uidValidity() &&
                    sibling.uid() == row.uid()) {
                    otherSeenRow = true;
                    break;
                }
            }
            if (!otherSeenRow) message->setPendingReadStateRaw(std::nullopt);
        }
        context_->deleteObject(row.object());
    }
}

bool PendingMessageMutationQueue::mutationMatchesMessage(const PendingMessageMutation& row,
                                                         const model::Message& message) const {
    if (!owns(message.object())) return false;
    auto mailbox = live(message.mailbox());
    auto account = mailbox ? live(mailbox->account()) : std::nullopt;
    if (!account || account->id() != row.accountID()) return false;

    const auto sameEpoch = [&](const model::Mailbox& candidate) {
        return candidate.id() == row.mailboxID() && candidate.path() == row.mailboxPath() &&
               candidate.uidValidity() == std::optional<std::int64_t>(row.uidValidity());
    };
    if (model::isPendingMoveOrDelete(message.pendingActionRaw())) {
        // The message sits in its destination locally; the row addresses the
        // place it comes from.
        if (message.pendingSourceMailboxPath() != std::optional<std::string>(row.mailboxPath())) return false;
        if (message.object().optional(store::keys::message::pendingSourceUID) != std::optional<std::int64_t>(row.uid()))
            return false;
        const auto mailboxes = account->mailboxes();
        return std::any_of(mailboxes.begin(), mailboxes.end(),
                           [&](const model::Mailbox& candidate) { return candidate.isLive() && sameEpoch(candidate); });
    }
    return sameEpoch(*mailbox) && message.uid() == row.uid();
}

void PendingMessageMutationQueue::migrateLegacyReadStates() {
    store::FetchRequest request(std::string(model::Message::entityName),
                                store::Predicate::notNil("pendingReadStateRaw"));
    for (store::ManagedObject* object : context_->fetch(request)) {
        model::Message message(*object);
        bool hasSeenRow = false;
        for (store::ManagedObject* row : object->toMany("pendingMutations")) {
            if (!model::isLive(row)) continue;
            const auto flag = PendingMessageMutation(*row).flag();
            if (flag && flag->kind() == model::MessageMutationFlag::Kind::seen) {
                hasSeenRow = true;
                break;
            }
        }
        if (hasSeenRow) continue;
        try {
            enqueue(message, model::MessageMutationFlag::seen(), *message.pendingReadStateRaw());
        } catch (const PendingMessageMutationError& error) {
            if (error.kind() != PendingMessageMutationError::Case::remoteIdentityUnavailable) throw;
        }
    }
}

} // namespace varek::services
