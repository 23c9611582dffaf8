#pragma once

#include "varek/model/compose/RemoteDraftSync.h"
#include "varek/model/entities/Message.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace varek::model {

class EmailAccount;

// Stored as "queued", "retrying", "restoring", "needsReview"; the processor
// treats any other text as queued.
enum class RemoteDraftCleanupState { queued, retrying, restoring, needsReview };
// Why a server copy is to go: "discarded", "committedToOutbox", "sent",
// "supersededRevision".
enum class RemoteDraftCleanupReason { discarded, committedToOutbox, sent, supersededRevision };
// The last failure: "accountUnavailable", "accountDisabled",
// "invalidCheckpoint", "transport".
enum class RemoteDraftCleanupErrorCode { accountUnavailable, accountDisabled, invalidCheckpoint, transport };

std::string_view rawValue(RemoteDraftCleanupState state);
std::optional<RemoteDraftCleanupState> remoteDraftCleanupStateFromRawValue(std::string_view text);
std::string_view rawValue(RemoteDraftCleanupReason reason);
std::optional<RemoteDraftCleanupReason> remoteDraftCleanupReasonFromRawValue(std::string_view text);
std::string_view rawValue(RemoteDraftCleanupErrorCode code);
std::optional<RemoteDraftCleanupErrorCode> remoteDraftCleanupErrorCodeFromRawValue(std::string_view text);

// Where the server copy to delete sits.
struct RemoteDraftCleanupTarget {
    Uuid accountID;
    std::optional<Uuid> mailboxID;
    std::string mailboxPath;
    std::optional<RemoteDraftServerIdentity> binding;
    Uuid stableID;
    std::int64_t generation = 0;
    std::string contentHash;
    RemoteDraftPersistentState remoteState = RemoteDraftPersistentState::pendingReconciliation;

    friend bool operator==(const RemoteDraftCleanupTarget&, const RemoteDraftCleanupTarget&) = default;
};

// What a cancelled clean-up gives back to its draft.
struct RemoteDraftCleanupRestoration {
    store::ObjectId cleanupID;
    Uuid draftID;
    RemoteDraftCleanupTarget target;
    RemoteDraftPersistentState remoteState = RemoteDraftPersistentState::pendingReconciliation;
    std::optional<store::Bytes> protectedRevisionData;

    friend bool operator==(const RemoteDraftCleanupRestoration&, const RemoteDraftCleanupRestoration&) = default;
};

// One pending deletion of a draft's superseded server copy (entity
// "RemoteDraftCleanup"), kept across restarts and offline periods. Unique by
// (account, mailbox path, stable id, generation, content hash). Nothing here
// saves; all on the executor of the row's context (the main context).
class RemoteDraftCleanup {
public:
    static constexpr std::string_view entityName = "RemoteDraftCleanup";

    explicit RemoteDraftCleanup(store::ManagedObject& object) : object_(object) {}
    static RemoteDraftCleanup insert(store::ObjectContext& context);

    store::ManagedObject& object() const { return *object_; }
    bool isLive() const { return model::isLive(object_.get()); }

    store::Uuid id() const { return object_->get(store::keys::remoteDraftCleanup::id); }
    store::Uuid draftID() const { return object_->get(store::keys::remoteDraftCleanup::draftID); }
    store::Uuid accountID() const { return object_->get(store::keys::remoteDraftCleanup::accountID); }
    std::optional<store::Uuid> mailboxID() const {
        return object_->optional(store::keys::remoteDraftCleanup::mailboxID);
    }
    std::string mailboxPath() const { return requiredText(*object_, store::keys::remoteDraftCleanup::mailboxPath); }
    store::Uuid stableID() const { return object_->get(store::keys::remoteDraftCleanup::stableID); }
    std::int64_t generation() const {
        return object_->optional(store::keys::remoteDraftCleanup::generation).value_or(0);
    }
    std::string contentHash() const { return requiredText(*object_, store::keys::remoteDraftCleanup::contentHash); }
    std::optional<store::Uuid> outboxItemID() const {
        return object_->optional(store::keys::remoteDraftCleanup::outboxItemID);
    }
    std::optional<RemoteDraftCleanupReason> reason() const;
    std::string stateRaw() const { return requiredText(*object_, store::keys::remoteDraftCleanup::stateRaw); }
    std::optional<RemoteDraftCleanupState> state() const { return remoteDraftCleanupStateFromRawValue(stateRaw()); }
    void setState(RemoteDraftCleanupState state) {
        object_->set(store::keys::remoteDraftCleanup::stateRaw, std::string(rawValue(state)));
    }
    // The stored remote state; another text reads as pendingReconciliation.
    RemoteDraftPersistentState remoteState() const;
    std::optional<store::Bytes> protectedRevisionData() const {
        return object_->optional(store::keys::remoteDraftCleanup::protectedRevisionData);
    }
    std::optional<store::Date> createdAt() const {
        return object_->optional(store::keys::remoteDraftCleanup::createdAt);
    }
    std::optional<store::Date> updatedAt() const {
        return object_->optional(store::keys::remoteDraftCleanup::updatedAt);
    }
    void setUpdatedAt(store::Date value) { object_->set(store::keys::remoteDraftCleanup::updatedAt, value); }
    std::int64_t attemptCount() const {
        return object_->optional(store::keys::remoteDraftCleanup::attemptCount).value_or(0);
    }
    void setAttemptCount(std::int64_t value) { object_->set(store::keys::remoteDraftCleanup::attemptCount, value); }
    std::optional<store::Date> nextAttemptAt() const {
        return object_->optional(store::keys::remoteDraftCleanup::nextAttemptAt);
    }
    void setNextAttemptAt(std::optional<store::Date> value) {
        object_->set(store::keys::remoteDraftCleanup::nextAttemptAt, value);
    }
    std::optional<RemoteDraftCleanupErrorCode> lastErrorCode() const;
    void setLastErrorCode(std::optional<RemoteDraftCleanupErrorCode> code);

    // (UIDVALIDITY, UID): present only when both are stored, the first in
    // 0...2^32-1 and the second in 1...2^32-1. None clears both.
    std::optional<RemoteDraftServerIdentity> binding() const;
    void setBinding(const std::optional<RemoteDraftServerIdentity>& binding);

    RemoteDraftCleanupTarget target() const;
    RemoteDraftCleanupRestoration restoration() const;

    // Cancels the clean-up: the processor leaves a restoring row alone.
    void markRestoring(store::Date now);

    // Records (or refreshes, keeping its id, creation and attempt count) the
    // clean-up of the draft's current server copy; none, writing nothing,
    // when the draft has no stable id, no generation of at least 1 or no
    // content hash. Throws fetch errors.
    static std::optional<RemoteDraftCleanup> enqueue(const Message& draft, const EmailAccount& account,
                                                     RemoteDraftCleanupReason reason,
                                                     const std::optional<Uuid>& outboxItemID,
                                                     const std::optional<store::Date>& nextAttemptAt, store::Date now,
                                                     store::ObjectContext& context);

    // Gives the draft back its server identity and deletes the row. Throws
    // RemoteDraftSyncError invalidCheckpoint, changing nothing, unless the
    // row is still there and restoring.
    static void restoreDraft(const RemoteDraftCleanupRestoration& restoration, Message& draft,
                             store::ObjectContext& context);

    static void deleteAllForAccount(const Uuid& accountID, store::ObjectContext& context);
    // Returns how many restoring rows of the account it deleted.
    static int deleteRestoringForAccount(const Uuid& accountID, store::ObjectContext& context);

    // The wait before the next attempt after `attemptCount` failures:
    // 30 s doubling to at most an hour.
    static std::chrono::seconds retryDelay(std::int64_t attemptCount);

    friend bool operator==(const RemoteDraftCleanup& a, const RemoteDraftCleanup& b) { return a.object_ == b.object_; }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
