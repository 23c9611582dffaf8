// The per-message step of the processing run: a fresh receipt is executed,
// an interrupted one is checked against the server first. A command is sent
// again only where its effect is observed to be absent, an action counts as
// done only where its effect is observed; anything else waits for review.

#include "varek/foundation/VarekError.h"
#include "varek/services/actions/IMAPMessageMutationTransport.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/services/actions/QueuedMessageActions.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include <variant>

namespace varek::services {

namespace {

namespace receiptKeys = store::keys::messageMutationReceipt;
using Command = IMAPMessageMutationCommand;

} // namespace

asio::awaitable<bool>
QueuedMessageActions::resumeMessageMutation(model::Message message, model::EmailAccount account,
                                            std::shared_ptr<IMAPMessageMutationTransport> transport, bool supportsMove,
                                            bool supportsUIDPlus) {
    std::exception_ptr failure;
    try {
        auto receipt = co_await prepareMutationCheckpoint(message, account, transport, supportsMove, supportsUIDPlus);
        auto& row = receipt.object();
        if (row.optional(receiptKeys::statusRaw) == receiptStatusNeedsReview) co_return false;
        const auto request = receiptObservationRequest(receipt, *core_.modelContext.peek());
        if (!request) co_return false;
        const Command recorded =
            imapMessageMutationCommandFromRawValue(receipt.commandRaw()).value_or(Command::storeDeleted);
        if (receipt.attemptCount() == 0) {
            co_return co_await executeMessageMutation(recorded, receipt, message, account, transport, supportsMove,
                                                      supportsUIDPlus);
        }
        co_await core_.ensureAccountCanSync(account);
        const auto observation = co_await transport->observeMessageMutation(*request);
        if (!model::storedUIDValidity(receipt.destinationUIDRaw()) &&
            observation.destinationCandidateUIDs.size() == 1) {
            saveMutationTransaction("message mutation reconciliation receipt",
                                    [&] { recordObservedDestinationIdentity(receipt, observation); });
        }
        const bool isMove =
            messagePendingActionFromRawValue(row.optional(receiptKeys::actionRaw)) == MessagePendingAction::move;
        const bool copyAccepted =
            receipt.stageRaw() == ostrel::imap::rawValue(ostrel::imap::MessageMoveStage::copyAccepted);
        const auto decision = decideResume(observation, isMove, recorded, copyAccepted, supportsUIDPlus);
        if (std::holds_alternative<ResumeDecision::Accepted>(decision.outcome)) {
            saveFinalMessageMutationState(receipt, message, account);
            co_return true;
        }
        if (const auto* next = std::get_if<ResumeDecision::Continue>(&decision.outcome)) {
            co_return co_await executeMessageMutation(next->command, receipt, message, account, transport, supportsMove,
                                                      supportsUIDPlus);
        }
        const std::string text = messageActionNeedsReviewText();
        const auto code = std::get<ResumeDecision::Review>(decision.outcome).code;
        saveMutationTransaction("message mutation review state",
                                [&] { markMutationNeedsReview(receipt, code, core_.clock(), message, text, account); });
        co_return false;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!lastErrorIsPersistenceFailure()) core_.lastError.set(failure);
    core_.logger()->error("Pending message action paused: {}", foundation::describeError(failure));
    co_return false;
}

} // namespace varek::services
