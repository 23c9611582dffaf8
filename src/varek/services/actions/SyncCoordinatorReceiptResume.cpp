// The per-message step of the processing run: a fresh receipt is executed,
// an interrupted one is checked against the server first. A command is sent
// again only where its effect is observed to be absent, an action counts as
// done only where its effect is observed; anything else waits for review.
#include "varek/services/sync/SyncCoordinator.h"

#include "varek/foundation/VarekError.h"
#include "varek/services/actions/IMAPMessageMutationTransport.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include <variant>

namespace varek::services {

namespace {

namespace receiptKeys = store::keys::messageMutationReceipt;
using Command = IMAPMessageMutationCommand;

struct Accepted {};
struct Continue {
    Command command;
};
struct Review {
    std::string_view code;
};
using ResumeDecision = std::variant<Accepted, Continue, Review>;

// The decision for an interrupted action from what the server shows now.
ResumeDecision decideResume(const IMAPMessageMutationObservation& seen, bool isMove, Command command,
                            bool copyAccepted, bool supportsUIDPlus) {
    if (!seen.sourceEpochMatches) return Review{"sourceUIDValidityChanged"};
    if (seen.sourceExists && !seen.sourceMessageIDMatches.value_or(true)) return Review{"sourceIdentityChanged"};
    if (isMove) {
        if (!seen.destinationEpochMatches) return Review{"destinationUIDValidityChanged"};
        if (seen.destinationSearchWasAmbiguous) return Review{"destinationIdentityAmbiguous"};
    }
    const bool oneCandidate = seen.destinationCandidateUIDs.size() == 1;
    switch (command) {
    case Command::nativeMove:
        if (seen.sourceExists) return oneCandidate ? ResumeDecision(Review{"nativeMoveStateDiverged"}) : Continue{command};
        return oneCandidate ? ResumeDecision(Accepted{}) : Review{"nativeMoveStateDiverged"};
    case Command::copy:
        if (oneCandidate) return seen.sourceExists ? ResumeDecision(Continue{Command::storeDeleted}) : Accepted{};
        // A copy the server accepted is never sent twice.
        if (seen.sourceExists && !copyAccepted) return Continue{Command::copy};
        return Review{"copyAcceptanceCouldNotBeLocated"};
    case Command::storeDeleted:
    case Command::uidExpunge:
        if (!seen.sourceExists) {
            return (!isMove || oneCandidate) ? ResumeDecision(Accepted{}) : Review{"destinationCopyMissing"};
        }
        if (command == Command::storeDeleted) {
            if (!seen.sourceIsDeleted) return Continue{Command::storeDeleted};
            return supportsUIDPlus ? ResumeDecision(Continue{Command::uidExpunge}) : Accepted{};
        }
        return seen.sourceIsDeleted ? ResumeDecision(Continue{Command::uidExpunge}) : Review{"deletedFlagWasRemoved"};
    }
    return Review{"sourceIdentityChanged"};
}

} // namespace

asio::awaitable<bool> SyncCoordinator::resumeMessageMutation(model::Message message, model::EmailAccount account,
                                                             std::shared_ptr<IMAPMessageMutationTransport> transport,
                                                             bool supportsMove, bool supportsUIDPlus) {
    std::exception_ptr failure;
    try {
        auto receipt = co_await prepareMutationCheckpoint(message, account, transport, supportsMove, supportsUIDPlus);
        auto& row = receipt.object();
        if (row.optional(receiptKeys::statusRaw) == receiptStatusNeedsReview) co_return false;
        const auto request = receipt.observationRequest();
        if (!request) co_return false;
        const Command recorded = imapMessageMutationCommandFromRawValue(receipt.commandRaw()).value_or(Command::storeDeleted);
        if (receipt.attemptCount() == 0) {
            co_return co_await executeMessageMutation(recorded, receipt, message, account, transport, supportsMove,
                                                      supportsUIDPlus);
        }
        co_await ensureAccountCanSync(account);
        const auto observation = co_await transport->observeMessageMutation(*request);
        if (!model::storedUIDValidity(receipt.destinationUIDRaw()) &&
            observation.destinationCandidateUIDs.size() == 1) {
            saveMutationTransaction("message mutation reconciliation receipt",
                                    [&] { receipt.setDestinationUID(observation, now()); });
        }
        const bool isMove = row.optional(receiptKeys::actionRaw) == "move";
        const bool copyAccepted = receipt.stageRaw() == "copyAccepted";
        const auto decision = decideResume(observation, isMove, recorded, copyAccepted, supportsUIDPlus);
        if (std::holds_alternative<Accepted>(decision)) {
            saveFinalMessageMutationState(receipt, message, account);
            co_return true;
        }
        if (const auto* next = std::get_if<Continue>(&decision)) {
            co_return co_await executeMessageMutation(next->command, receipt, message, account, transport,
                                                      supportsMove, supportsUIDPlus);
        }
        const std::string text = messageActionNeedsReviewText();
        const auto code = std::get<Review>(decision).code;
        saveMutationTransaction("message mutation review state", [&] {
            markMutationNeedsReview(receipt, code, clock(), message, text, account);
        });
        co_return false;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!lastErrorIsPersistenceFailure()) lastError.set(failure);
    logger()->error("Pending message action paused: {}", foundation::describeError(failure));
    co_return false;
}

} // namespace varek::services
