#include "varek/model/compose/RemoteDraftCleanup.h"

#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/RawValueTable.h"

#include <algorithm>

namespace varek::model {

namespace {

constexpr RawValueTable<RemoteDraftCleanupState, 4> states{{
    {RemoteDraftCleanupState::queued, "queued"},
    {RemoteDraftCleanupState::retrying, "retrying"},
    {RemoteDraftCleanupState::restoring, "restoring"},
    {RemoteDraftCleanupState::needsReview, "needsReview"},
}};

constexpr RawValueTable<RemoteDraftCleanupReason, 4> reasons{{
    {RemoteDraftCleanupReason::discarded, "discarded"},
    {RemoteDraftCleanupReason::committedToOutbox, "committedToOutbox"},
    {RemoteDraftCleanupReason::sent, "sent"},
    {RemoteDraftCleanupReason::supersededRevision, "supersededRevision"},
}};

constexpr RawValueTable<RemoteDraftCleanupErrorCode, 4> errorCodes{{
    {RemoteDraftCleanupErrorCode::accountUnavailable, "accountUnavailable"},
    {RemoteDraftCleanupErrorCode::accountDisabled, "accountDisabled"},
    {RemoteDraftCleanupErrorCode::invalidCheckpoint, "invalidCheckpoint"},
    {RemoteDraftCleanupErrorCode::transport, "transport"},
}};

store::Predicate ofAccount(const Uuid& accountID) { return store::Predicate::equal("accountID", accountID); }

} // namespace

std::string_view rawValue(RemoteDraftCleanupState state) { return states.rawValue(state); }
std::optional<RemoteDraftCleanupState> remoteDraftCleanupStateFromRawValue(std::string_view text) {
    return states.fromRawValue(text);
}
std::string_view rawValue(RemoteDraftCleanupReason reason) { return reasons.rawValue(reason); }
std::optional<RemoteDraftCleanupReason> remoteDraftCleanupReasonFromRawValue(std::string_view text) {
    return reasons.fromRawValue(text);
}
std::string_view rawValue(RemoteDraftCleanupErrorCode code) { return errorCodes.rawValue(code); }
std::optional<RemoteDraftCleanupErrorCode> remoteDraftCleanupErrorCodeFromRawValue(std::string_view text) {
    return errorCodes.fromRawValue(text);
}

RemoteDraftCleanup RemoteDraftCleanup::insert(store::ObjectContext& context) {
    return RemoteDraftCleanup(insertEntity(context, entityName));
}

std::optional<RemoteDraftCleanupReason> RemoteDraftCleanup::reason() const {
    return remoteDraftCleanupReasonFromRawValue(requiredText(*object_, store::keys::remoteDraftCleanup::reasonRaw));
}

RemoteDraftPersistentState RemoteDraftCleanup::remoteState() const {
    return remoteDraftPersistentStateFromRawValue(
               requiredText(*object_, store::keys::remoteDraftCleanup::remoteStateRaw))
        .value_or(RemoteDraftPersistentState::pendingReconciliation);
}

std::optional<RemoteDraftCleanupErrorCode> RemoteDraftCleanup::lastErrorCode() const {
    const auto text = object_->optional(store::keys::remoteDraftCleanup::lastErrorCodeRaw);
    return text ? remoteDraftCleanupErrorCodeFromRawValue(*text) : std::nullopt;
}

void RemoteDraftCleanup::setLastErrorCode(std::optional<RemoteDraftCleanupErrorCode> code) {
    object_->set(store::keys::remoteDraftCleanup::lastErrorCodeRaw,
                 code ? std::optional<std::string>(rawValue(*code)) : std::nullopt);
}

std::optional<RemoteDraftServerIdentity> RemoteDraftCleanup::binding() const {
    const auto validity = storedUIDValidity(object_->optional(store::keys::remoteDraftCleanup::uidValidity));
    const auto uid = storedUID(object_->optional(store::keys::remoteDraftCleanup::uid));
    if (!validity || !uid) {
        return std::nullopt;
    }
    return RemoteDraftServerIdentity{*validity, *uid};
}

void RemoteDraftCleanup::setBinding(const std::optional<RemoteDraftServerIdentity>& binding) {
    object_->set(store::keys::remoteDraftCleanup::uidValidity,
                 binding ? std::optional<std::int64_t>(binding->first) : std::nullopt);
    object_->set(store::keys::remoteDraftCleanup::uid,
                 binding ? std::optional<std::int64_t>(binding->second) : std::nullopt);
}

RemoteDraftCleanupTarget RemoteDraftCleanup::target() const {
    return RemoteDraftCleanupTarget{accountID(), mailboxID(),  mailboxPath(), binding(),
                                    stableID(),  generation(), contentHash(), remoteState()};
}

RemoteDraftCleanupRestoration RemoteDraftCleanup::restoration() const {
    return RemoteDraftCleanupRestoration{object_->objectId(), draftID(), target(), remoteState(),
                                         protectedRevisionData()};
}

void RemoteDraftCleanup::markRestoring(store::Date now) {
    setState(RemoteDraftCleanupState::restoring);
    setNextAttemptAt(std::nullopt);
    setUpdatedAt(now);
    setLastErrorCode(std::nullopt);
}

std::optional<RemoteDraftCleanup> RemoteDraftCleanup::enqueue(const Message& draft, const EmailAccount& account,
                                                              RemoteDraftCleanupReason reason,
                                                              const std::optional<Uuid>& outboxItemID,
                                                              const std::optional<store::Date>& nextAttemptAt,
                                                              store::Date now, store::ObjectContext& context) {
    auto& source = draft.object();
    const auto stableID = source.optional(store::keys::message::remoteDraftStableID);
    const auto generation = source.optional(store::keys::message::remoteDraftGeneration).value_or(0);
    const auto hash = foundation::trimmingWhitespaceAndNewlines(
        source.optional(store::keys::message::remoteDraftContentHash).value_or(std::string()));
    if (!stableID || generation < 1 || hash.empty()) {
        return std::nullopt;
    }
    const auto mailbox = draft.mailbox();
    std::string path = "Drafts";
    if (auto recorded = source.optional(store::keys::message::remoteDraftMailboxPath)) {
        path = *recorded;
    } else if (mailbox) {
        path = mailbox->path();
    }

    store::FetchRequest request(
        std::string(entityName),
        store::Predicate::allOf(
            {ofAccount(account.id()), store::Predicate::equal("mailboxPath", path),
             store::Predicate::equal("stableID", *stableID), store::Predicate::equal("generation", generation),
             store::Predicate::compare("contentHash", store::Predicate::Op::equal, hash, store::foldCase)}));
    request.limit = 1;
    const auto found = context.fetch(request);
    RemoteDraftCleanup row = found.empty() ? insert(context) : RemoteDraftCleanup(*found.front());
    auto& object = row.object();
    if (object.isInserted()) {
        object.set(store::keys::remoteDraftCleanup::id, Uuid::random());
        object.set(store::keys::remoteDraftCleanup::createdAt, now);
        row.setAttemptCount(0);
    }
    object.set(store::keys::remoteDraftCleanup::draftID, draft.id());
    object.set(store::keys::remoteDraftCleanup::accountID, account.id());
    object.set(store::keys::remoteDraftCleanup::mailboxID, mailbox ? std::optional<Uuid>(mailbox->id()) : std::nullopt);
    object.set(store::keys::remoteDraftCleanup::mailboxPath, path);
    row.setBinding(draft.remoteDraftServerIdentity());
    object.set(store::keys::remoteDraftCleanup::stableID, *stableID);
    object.set(store::keys::remoteDraftCleanup::generation, generation);
    object.set(store::keys::remoteDraftCleanup::contentHash, hash);
    object.set(store::keys::remoteDraftCleanup::outboxItemID, outboxItemID);
    object.set(store::keys::remoteDraftCleanup::reasonRaw, std::string(rawValue(reason)));
    row.setState(RemoteDraftCleanupState::queued);
    const auto syncState = source.optional(store::keys::message::remoteDraftSyncStateRaw);
    const bool knownState = syncState && remoteDraftPersistentStateFromRawValue(*syncState);
    object.set(store::keys::remoteDraftCleanup::remoteStateRaw,
               knownState ? *syncState : std::string(rawValue(RemoteDraftPersistentState::localOnly)));
    object.set(store::keys::remoteDraftCleanup::protectedRevisionData,
               source.optional(store::keys::message::protectedRemoteDraftRevisionData));
    row.setUpdatedAt(now);
    row.setNextAttemptAt(nextAttemptAt);
    row.setLastErrorCode(std::nullopt);
    return row;
}

void RemoteDraftCleanup::restoreDraft(const RemoteDraftCleanupRestoration& restoration, Message& draft,
                                      store::ObjectContext& context) {
    store::ManagedObject* object = nullptr;
    try {
        object = &context.existingObject(restoration.cleanupID);
    } catch (const std::exception&) {
        throw RemoteDraftSyncError(RemoteDraftSyncError::Case::invalidCheckpoint);
    }
    if (object->entity().name != entityName || object->isDeleted() ||
        RemoteDraftCleanup(*object).state() != RemoteDraftCleanupState::restoring) {
        throw RemoteDraftSyncError(RemoteDraftSyncError::Case::invalidCheckpoint);
    }
    const auto& target = restoration.target;
    auto& row = draft.object();
    draft.setId(restoration.draftID);
    row.set(store::keys::message::remoteDraftStableID, target.stableID);
    row.set(store::keys::message::remoteDraftGeneration, target.generation);
    row.set(store::keys::message::remoteDraftContentHash, target.contentHash);
    row.set(store::keys::message::remoteDraftMailboxPath, target.mailboxPath);
    draft.setRemoteDraftServerIdentity(target.binding);
    row.set(store::keys::message::remoteDraftSyncStateRaw, std::string(rawValue(restoration.remoteState)));
    row.set(store::keys::message::protectedRemoteDraftRevisionData, restoration.protectedRevisionData);
    row.set(store::keys::message::remoteDraftConflictData, std::nullopt);
    row.set(store::keys::message::remoteDraftLastErrorCodeRaw, std::nullopt);
    context.deleteObject(*object);
}

void RemoteDraftCleanup::deleteAllForAccount(const Uuid& accountID, store::ObjectContext& context) {
    for (auto* row : context.fetch(store::FetchRequest(std::string(entityName), ofAccount(accountID)))) {
        context.deleteObject(*row);
    }
}

int RemoteDraftCleanup::deleteRestoringForAccount(const Uuid& accountID, store::ObjectContext& context) {
    const auto rows = context.fetch(store::FetchRequest(
        std::string(entityName),
        ofAccount(accountID) &&
            store::Predicate::equal("stateRaw", std::string(rawValue(RemoteDraftCleanupState::restoring)))));
    for (auto* row : rows) {
        context.deleteObject(*row);
    }
    return static_cast<int>(rows.size());
}

std::chrono::seconds RemoteDraftCleanup::retryDelay(std::int64_t attemptCount) {
    const auto doublings = std::clamp<std::int64_t>(attemptCount - 1, 0, 8);
    return std::chrono::seconds(std::min<std::int64_t>(30LL << doublings, 3600));
}

} // namespace varek::model
