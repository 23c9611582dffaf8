#pragma once
// The steps of a message mutation with their stored names, the UID mapping a
// copy or move reports, the mutation error, the identity-header byte budget
// of header pages and the reading of a server draft's identity headers.
#include "varek/services/imap/IMAPValues.h"
#include "varek/store/Value.h"
#include <nlohmann/json_fwd.hpp>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varek::services {

enum class IMAPMessageMutationCommand { nativeMove, copy, storeDeleted, uidExpunge };

std::string_view rawValue(IMAPMessageMutationCommand command);
std::optional<IMAPMessageMutationCommand> imapMessageMutationCommandFromRawValue(std::string_view raw);
void to_json(nlohmann::json& json, IMAPMessageMutationCommand command);
// Throws nlohmann::json::exception on any other text.
void from_json(const nlohmann::json& json, IMAPMessageMutationCommand& command);

struct IMAPUIDMapping {
    std::uint32_t sourceUID = 0;
    std::uint32_t destinationUID = 0;
    bool operator==(const IMAPUIDMapping&) const = default;
};
void to_json(nlohmann::json& json, const IMAPUIDMapping& mapping);
void from_json(const nlohmann::json& json, IMAPUIDMapping& mapping);

class IMAPMessageMutationError : public std::runtime_error {
public:
    enum class Case { definitivelyRejected, responseUnknown, mailboxEpochChanged };
    static IMAPMessageMutationError definitivelyRejected(IMAPMessageMutationCommand command, std::string message);
    static IMAPMessageMutationError responseUnknown(IMAPMessageMutationCommand command, std::string message);
    static IMAPMessageMutationError mailboxEpochChanged();
    Case kind() const { return kind_; }
    std::optional<IMAPMessageMutationCommand> command() const { return command_; }
    const std::string& message() const { return message_; }
    bool operator==(const IMAPMessageMutationError& other) const {
        return kind_ == other.kind_ && command_ == other.command_ && message_ == other.message_;
    }

private:
    IMAPMessageMutationError(Case kind, std::optional<IMAPMessageMutationCommand> command, std::string message);
    Case kind_;
    std::optional<IMAPMessageMutationCommand> command_;
    std::string message_;
};

class IMAPDraftSyncError : public std::runtime_error {
public:
    enum class Case { mailboxEpochChanged, incompleteObservation };
    explicit IMAPDraftSyncError(Case kind);
    Case kind() const { return kind_; }

private:
    Case kind_;
};

// The bytes that `headers`, `inReplyTo` and `references` of all headers of
// one run may hold before further headers come without them.
inline constexpr std::int64_t identityHeaderByteBudget = 16'777'216;

std::int64_t identityByteCount(const IMAPMessageHeader& header);
IMAPMessageHeader withoutIdentityHeaders(const IMAPMessageHeader& header);
// Keeps the header while `runningTotal` stays within the budget; a header
// that does not fit is trimmed and leaves the total as it was.
IMAPMessageHeader fittedToByteBudget(IMAPMessageHeader header, std::int64_t& runningTotal);
// fittedToByteBudget of each header in order.
std::vector<IMAPMessageHeader> trimmedToByteBudget(std::vector<IMAPMessageHeader> headers,
                                                   std::int64_t& runningTotal);
// Stable, ascending UID.
void sortByUID(std::vector<IMAPMessageHeader>& headers);

struct RemoteDraftServerBinding {
    std::uint32_t uidValidity = 0;
    std::uint32_t uid = 0;
    bool operator==(const RemoteDraftServerBinding&) const = default;
};

struct RemoteDraftObservation {
    store::Uuid stableID;
    std::int64_t generation = 0;
    std::string contentHash;
    RemoteDraftServerBinding binding;
    bool operator==(const RemoteDraftObservation&) const = default;
};

// Throws IMAPDraftSyncError incompleteObservation when any identity header
// is missing, malformed or belongs to another draft.
RemoteDraftObservation makeRemoteDraftObservation(const IMAPMessageHeader& header, const store::Uuid& expectedID,
                                                  std::uint32_t uidValidity);

// General categories Cc and Cf.
bool containsControlCharacter(std::string_view text);
// Every byte is 0-9; the empty text counts too.
bool isASCIIDigits(std::string_view text);

} // namespace varek::services
