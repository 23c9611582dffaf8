#pragma once
// The durable queue of flag and keyword changes that have been applied to
// messages locally but not yet accepted by the IMAP server. One row per
// (account, mailbox, UIDVALIDITY, UID, flag): a newer change of the same flag
// takes the place of the older one, keeping its place in the due order.
//
// Main thread only, over the coordinator's main context. No operation saves:
// callers run them inside one store transaction and save there.

#include "varek/model/actions/MessageMutationFlag.h"
#include "varek/model/entities/Message.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/ObjectHandle.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::services {

// States of a queued flag change, stored in `stateRaw`.
enum class PendingMessageMutationState { queued, retrying, needsReview };
std::string_view rawValue(PendingMessageMutationState state);

// A typed handle over one "PendingMessageMutation" row.
class PendingMessageMutation {
public:
    static constexpr std::string_view entityName = "PendingMessageMutation";

    explicit PendingMessageMutation(store::ManagedObject& object) : object_(object) {}

    store::ManagedObject& object() const { return *object_; }

    store::Uuid id() const { return object_->get(store::keys::pendingMessageMutation::id); }
    store::Uuid accountID() const { return object_->get(store::keys::pendingMessageMutation::accountID); }
    store::Uuid mailboxID() const { return object_->get(store::keys::pendingMessageMutation::mailboxID); }
    std::string mailboxPath() const;
    std::int64_t uidValidity() const { return object_->get(store::keys::pendingMessageMutation::uidValidity); }
    std::int64_t uid() const { return object_->get(store::keys::pendingMessageMutation::uid); }
    std::string flagRaw() const;
    // None when the stored flag does not parse.
    std::optional<model::MessageMutationFlag> flag() const;
    bool desiredState() const { return object_->get(store::keys::pendingMessageMutation::desiredState); }
    std::string stateRaw() const;
    std::int64_t attemptCount() const { return object_->get(store::keys::pendingMessageMutation::attemptCount); }
    std::optional<store::Date> nextAttemptAt() const {
        return object_->optional(store::keys::pendingMessageMutation::nextAttemptAt);
    }
    std::optional<std::string> lastError() const {
        return object_->optional(store::keys::pendingMessageMutation::lastError);
    }
    store::Date createdAt() const { return object_->get(store::keys::pendingMessageMutation::createdAt); }
    store::Date updatedAt() const { return object_->get(store::keys::pendingMessageMutation::updatedAt); }
    std::optional<model::Message> message() const;

    friend bool operator==(const PendingMessageMutation& a, const PendingMessageMutation& b) {
        return a.object_ == b.object_;
    }

private:
    store::ObjectHandle object_;
};

class PendingMessageMutationQueue {
public:
    using Clock = std::function<store::Date()>;

    PendingMessageMutationQueue(std::shared_ptr<store::ObjectContext> context, Clock now);

    store::ObjectContext& context() const { return *context_; }

    // Queues setting (true) or clearing (false) `flag` on the message's
    // server copy. Throws PendingMessageMutationError (invalidKeyword before
    // anything else is looked at; remoteIdentityUnavailable when the message
    // has a pending move or delete, or no usable mailbox, account, UID or
    // UIDVALIDITY) and changes nothing then; store errors as they come.
    PendingMessageMutation enqueue(const model::Message& message, const model::MessageMutationFlag& flag,
                                   bool desiredState);

    // "queued" and "retrying" rows, of the account when one is given, due at
    // `dueDate` when one is given; oldest first (createdAt, then id).
    std::vector<PendingMessageMutation> dueMutations(const std::optional<store::Uuid>& accountID,
                                                     const std::optional<store::Date>& dueDate);

    // The reporting operations skip rows that are deleted or belong to
    // another context, and handle the rest in the order given.
    void markRetrying(const std::vector<PendingMessageMutation>& rows, const std::string& error);
    void markNeedsReview(const std::vector<PendingMessageMutation>& rows, const std::string& error);
    // Deletes the rows; a `seen` row that settled the message's legacy
    // pending read state clears it.
    void removeCompleted(const std::vector<PendingMessageMutation>& rows);

    // Turns every message's legacy `pendingReadStateRaw` into a queued `seen`
    // change, unless the message already has one. Messages without a server
    // identity are left as they are; any other failure is thrown, and the
    // caller's transaction undoes the whole migration.
    void migrateLegacyReadStates();

    // The delay before the next attempt after `attempts` failures.
    static std::chrono::seconds retryDelay(std::int64_t attempts);

private:
    bool owns(const store::ManagedObject& row) const;
    bool mutationMatchesMessage(const PendingMessageMutation& row, const model::Message& message) const;

    std::shared_ptr<store::ObjectContext> context_;
    Clock now_;
};

} // namespace varek::services
