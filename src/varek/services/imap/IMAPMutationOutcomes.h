#pragma once
// What a message mutation answers and how its failures are classed: UID
// lists cleaned the one way, COPYUID answers turned into mappings, failures
// sorted into refused / unknown / epoch changed, the normal form of a
// Message-ID, and the values of the move and the mutation observation.
#include "ostrel/imap/types/CopyResult.h"
#include "varek/model/actions/MessageMutationReceipt.h"
#include "varek/services/imap/IMAPMutationTypes.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varek::services {

// Zeros dropped, repeats removed, ascending.
std::vector<std::uint32_t> cleanedUIDs(std::vector<std::uint32_t> uids);

// One pair per requested UID, in request order; empty unless the answer
// maps every requested UID.
std::vector<IMAPUIDMapping> uidMappings(const std::vector<std::uint32_t>& requested,
                                        const ostrel::imap::CopyResult& result);

IMAPMessageMutationError classifyMutationFailure(const std::exception_ptr& failure, IMAPMessageMutationCommand command);

// Trimmed, one pair of angle brackets removed, lower case; none when empty.
std::optional<std::string> normalizedMessageID(const std::optional<std::string>& messageID);

// The queue's refusal of a keyword the server could not take as one atom.
class PendingMessageMutationError : public std::runtime_error {
public:
    enum class Case { remoteIdentityUnavailable, invalidKeyword };
    explicit PendingMessageMutationError(Case kind);
    Case kind() const { return kind_; }

private:
    Case kind_;
};

// A draft append that certainly stored nothing, or that may have stored it.
class RemoteDraftTransportError : public std::runtime_error {
public:
    enum class Case { definitiveFailure, ambiguousAppend };
    RemoteDraftTransportError(Case kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Case kind() const { return kind_; }

private:
    Case kind_;
};

struct IMAPCopyOutcome {
    std::optional<std::uint32_t> destinationUIDValidity;
    std::vector<IMAPUIDMapping> mappings;
    bool operator==(const IMAPCopyOutcome&) const = default;
};

enum class IMAPDeleteOutcome { flaggedOnly, expunged };

struct IMAPMoveOutcome {
    ostrel::imap::MessageMoveMethod method = ostrel::imap::MessageMoveMethod::nativeMove;
    ostrel::imap::MessageMoveStage stage = ostrel::imap::MessageMoveStage::expungeAccepted;
    std::optional<std::uint32_t> destinationUIDValidity;
    std::vector<IMAPUIDMapping> mappings;
    bool operator==(const IMAPMoveOutcome&) const = default;
};

// The stored form of what an observation asks and finds is the queued
// actions' own; the service fills it in.
using IMAPMessageMutationObservationRequest = model::IMAPMessageMutationObservationRequest;
using IMAPMessageMutationObservation = model::IMAPMessageMutationObservation;

// The most UIDs a Message-ID search of the observation looks at.
inline constexpr std::size_t observationCandidateLimit = 16;

} // namespace varek::services
