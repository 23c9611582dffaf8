#pragma once

#include "varek/model/entities/StoredEntity.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varek::model {

// What the IMAP service observes on the server for an interrupted move or
// delete.
struct IMAPMessageMutationObservationRequest {
    std::string sourceMailboxPath;
    // The servers' exact names beside the decoded paths, when known: two
    // names can decode to one path, and a path need not encode back to the
    // name it came from.
    std::optional<std::string> sourceMailboxServerName;
    std::optional<std::string> destinationMailboxServerName;
    std::optional<std::uint32_t> sourceUIDValidity;
    std::uint32_t sourceUID = 0;
    std::optional<std::string> destinationMailboxPath;
    std::optional<std::uint32_t> destinationUIDValidity;
    std::optional<std::uint32_t> destinationUID;
    std::optional<std::string> normalizedMessageID;
    std::optional<std::uint32_t> destinationBaselineUIDValidity;
    std::set<std::uint32_t> destinationBaselineUIDs;

    bool operator==(const IMAPMessageMutationObservationRequest&) const = default;
};

// What the IMAP service found; the receipt reads only the destination
// UIDVALIDITY and the candidate UIDs.
struct IMAPMessageMutationObservation {
    std::optional<std::uint32_t> sourceUIDValidity;
    bool sourceEpochMatches = false;
    bool sourceExists = false;
    bool sourceIsDeleted = false;
    std::optional<bool> sourceMessageIDMatches;
    std::optional<std::uint32_t> destinationUIDValidity;
    bool destinationEpochMatches = false;
    std::vector<std::uint32_t> destinationCandidateUIDs;
    bool destinationSearchWasAmbiguous = false;
};

// The commands a receipt's stage refers to.
enum class MessageMutationCommand { nativeMove, copy, storeDeleted, uidExpunge };
std::string_view rawValue(MessageMutationCommand command);

// A crash-safe record of one server move or delete in flight (entity
// "MessageMutationReceipt"). Written before the first command and updated
// around every command; refers to the message, account and mailboxes by id.
// Operations change the row and never save.
class MessageMutationReceipt {
public:
    static constexpr std::string_view entityName = "MessageMutationReceipt";

    explicit MessageMutationReceipt(store::ManagedObject& object) : object_(object) {}
    static MessageMutationReceipt insert(store::ObjectContext& context);

    store::ManagedObject& object() const { return *object_; }

    store::Uuid id() const { return object_->get(store::keys::messageMutationReceipt::id); }
    store::Uuid messageID() const { return object_->get(store::keys::messageMutationReceipt::messageID); }
    store::Uuid accountID() const { return object_->get(store::keys::messageMutationReceipt::accountID); }
    std::string stageRaw() const { return requiredText(*object_, store::keys::messageMutationReceipt::stageRaw); }
    std::string commandRaw() const { return requiredText(*object_, store::keys::messageMutationReceipt::commandRaw); }
    std::optional<std::string> certaintyRaw() const {
        return object_->optional(store::keys::messageMutationReceipt::certaintyRaw);
    }
    std::int64_t attemptCount() const { return object_->get(store::keys::messageMutationReceipt::attemptCount); }
    std::optional<std::string> lastErrorCodeRaw() const {
        return object_->optional(store::keys::messageMutationReceipt::lastErrorCodeRaw);
    }
    std::optional<std::int64_t> destinationUIDRaw() const {
        return object_->optional(store::keys::messageMutationReceipt::destinationUIDRaw);
    }
    std::optional<std::int64_t> destinationUIDValidityRaw() const {
        return object_->optional(store::keys::messageMutationReceipt::destinationUIDValidityRaw);
    }

    // The destination UIDs that existed before the action began; an empty
    // set when absent or unreadable.
    std::set<std::uint32_t> destinationBaselineUIDs() const;
    // Stored as a compact, ascending JSON array ("[12,15,40]").
    void setDestinationBaselineUIDs(const std::set<std::uint32_t>& uids);

    // None when the source UID is not a 32-bit value.
    std::optional<IMAPMessageMutationObservationRequest> observationRequest() const;

    // Before each command: the command, stage "preCommand", certainty and
    // error cleared, one more attempt.
    void recordStage(MessageMutationCommand command, store::Date now);
    // Takes the destination UID from an unambiguous observation, unless one
    // is already known.
    void setDestinationUID(const IMAPMessageMutationObservation& observation, store::Date now);

    static std::optional<MessageMutationReceipt> receiptForMessage(const store::Uuid& messageID,
                                                                   store::ObjectContext& context);
    static void deleteAllForAccount(const store::Uuid& accountID, store::ObjectContext& context);

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
