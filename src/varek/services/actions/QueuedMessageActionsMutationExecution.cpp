// One queued move or delete on the server: the plan and the first
// checkpoint after observing the server, then each command with a saved
// checkpoint before it and the accepted stage after it, and the handling of
// refused, unknown and unsafe outcomes.

#include "varek/foundation/VarekError.h"
#include "varek/services/actions/IMAPMessageMutationTransport.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/services/actions/QueuedMessageActions.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/persistence/MailEntityKeys.h"
#include "varek/store/persistence/QueueEntityKeys.h"

namespace varek::services {

namespace {

namespace receiptKeys = store::keys::messageMutationReceipt;
using Command = IMAPMessageMutationCommand;
using ostrel::imap::MessageMoveStage;

std::string checkpointReason(Command command) {
    return "message mutation " + std::string(rawValue(command)) + " checkpoint";
}

std::string stageReason(MessageMoveStage stage) {
    return "message mutation " + std::string(ostrel::imap::rawValue(stage)) + " receipt";
}

MessageMoveStage stageAfter(Command command) {
    switch (command) {
    case Command::nativeMove: return MessageMoveStage::expungeAccepted;
    case Command::copy: return MessageMoveStage::copyAccepted;
    case Command::storeDeleted: return MessageMoveStage::storeAccepted;
    case Command::uidExpunge: return MessageMoveStage::expungeAccepted;
    }
    return MessageMoveStage::expungeAccepted;
}

// The command after an accepted one, none when the plan has ended.
std::optional<Command> commandAfter(Command command, bool supportsUIDPlus) {
    switch (command) {
    case Command::copy: return Command::storeDeleted;
    case Command::storeDeleted: return supportsUIDPlus ? std::optional(Command::uidExpunge) : std::nullopt;
    case Command::nativeMove:
    case Command::uidExpunge: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

void QueuedMessageActions::failPersistence(const std::string& reason, std::exception_ptr error) {
    SyncPersistenceFailure failure(reason, error);
    core_.lastError.set(std::make_exception_ptr(failure));
    core_.logger()->error("Failed to save {}: {}", reason, foundation::describeError(error));
    throw failure;
}

void QueuedMessageActions::saveMutationTransaction(const std::string& reason, const std::function<void()>& body) {
    try {
        store::saveTransactionally(*core_.modelContext.peek(), body, messageMutationSaver());
    } catch (const SyncPersistenceFailure&) {
        throw;
    } catch (...) {
        failPersistence(reason, std::current_exception());
    }
}

bool QueuedMessageActions::lastErrorIsPersistenceFailure() const {
    return isSyncPersistenceFailure(core_.lastError.peek());
}

asio::awaitable<model::MessageMutationReceipt>
QueuedMessageActions::prepareMutationCheckpoint(model::Message message, model::EmailAccount account,
                                                std::shared_ptr<IMAPMessageMutationTransport> transport,
                                                bool supportsMove, bool supportsUIDPlus) {
    auto& context = *core_.modelContext.peek();
    if (auto receipt = model::MessageMutationReceipt::receiptForMessage(message.id(), context)) co_return *receipt;

    const auto sourcePath = message.pendingSourceMailboxPath();
    const auto sourceUID = model::storedUID(message.object().optional(store::keys::message::pendingSourceUID));
    auto source = sourcePath ? core_.fetchMailboxByPath(account.id(), *sourcePath) : std::nullopt;
    if (!sourcePath || !sourceUID || !source) {
        throw IMAPMessageMutationError::definitivelyRejected(Command::storeDeleted,
                                                             "The source mailbox identity is unavailable.");
    }
    const auto action = messagePendingActionFromRawValue(message.pendingActionRaw());
    if (!action)
        throw IMAPMessageMutationError::definitivelyRejected(Command::storeDeleted, "The pending action is missing.");
    std::optional<model::Mailbox> destination;
    if (*action == MessagePendingAction::move) {
        const auto destinationPath = message.pendingDestinationMailboxPath();
        destination = destinationPath ? core_.fetchMailboxByPath(account.id(), *destinationPath) : std::nullopt;
        if (!destination) {
            throw IMAPMessageMutationError::definitivelyRejected(Command::copy,
                                                                 "The destination mailbox identity is unavailable.");
        }
    }
    const auto plan = messageMutationPlan(*action, supportsMove, supportsUIDPlus);
    co_await core_.ensureAccountCanSync(account);

    IMAPMessageMutationObservationRequest request;
    request.sourceMailboxPath = *sourcePath;
    request.sourceUIDValidity = model::storedUIDValidity(source->uidValidity());
    request.sourceUID = *sourceUID;
    if (destination) request.destinationMailboxPath = destination->path();
    request.normalizedMessageID = normalizedMessageID(message.messageId());
    const auto observation = co_await transport->observeMessageMutation(request);

    if (!observation.sourceUIDValidity || !observation.sourceEpochMatches || !observation.sourceExists ||
        !observation.sourceMessageIDMatches.value_or(true))
        throw IMAPMessageMutationError::mailboxEpochChanged();
    if (destination) {
        if (!observation.destinationUIDValidity) throw IMAPMessageMutationError::mailboxEpochChanged();
        if (observation.destinationSearchWasAmbiguous && observation.destinationCandidateUIDs.empty() &&
            request.normalizedMessageID) {
            throw IMAPMessageMutationError::definitivelyRejected(
                plan.firstCommand, "Too many destination messages share this Message-ID to reconcile a move safely.");
        }
    }
    std::optional<model::MessageMutationReceipt> receipt;
    saveMutationTransaction("message mutation pre-command checkpoint", [&] {
        receipt = createMutationCheckpoint(core_.clock(), message, *source, destination, account, *action, plan.method,
                                           plan.firstCommand, observation, context);
    });
    co_return *receipt;
}

asio::awaitable<bool> QueuedMessageActions::executeMessageMutation(
    Command command, model::MessageMutationReceipt receipt, model::Message message, model::EmailAccount account,
    std::shared_ptr<IMAPMessageMutationTransport> transport, bool /*supportsMove*/, bool supportsUIDPlus) {
    auto& row = receipt.object();
    const auto sourceUID = model::storedUIDValidity(row.optional(receiptKeys::sourceUID));
    const auto sourceUIDValidity = model::storedUIDValidity(row.optional(receiptKeys::sourceUIDValidityRaw));
    if (!sourceUID || !sourceUIDValidity) {
        const std::string text = messageActionNeedsReviewText();
        saveMutationTransaction("message mutation review state", [&] {
            markMutationNeedsReview(receipt, "invalidSourceIdentity", core_.clock(), message, text, account);
        });
        co_return false;
    }
    const std::string sourcePath = model::requiredText(row, receiptKeys::sourceMailboxPath);
    const auto destinationPath = row.optional(receiptKeys::destinationMailboxPath);
    co_await core_.ensureAccountCanSync(account);

    std::optional<Command> current = command;
    while (current) {
        saveMutationTransaction(checkpointReason(*current),
                                [&] { recordCommandCheckpoint(receipt, *current, core_.clock(), message); });
        std::optional<IMAPCopyOutcome> answer;
        std::exception_ptr failure;
        try {
            const std::vector<std::uint32_t> uids{*sourceUID};
            switch (*current) {
            case Command::nativeMove:
            case Command::copy:
                if (!destinationPath) {
                    throw IMAPMessageMutationError::definitivelyRejected(*current,
                                                                         "The destination mailbox is missing.");
                }
                if (*current == Command::nativeMove) {
                    answer = co_await transport->moveMessages(uids, sourcePath, *sourceUIDValidity, *destinationPath);
                } else {
                    answer = co_await transport->copyMessages(uids, sourcePath, *sourceUIDValidity, *destinationPath);
                }
                break;
            case Command::storeDeleted:
                co_await transport->markMessagesDeleted(uids, sourcePath, *sourceUIDValidity);
                break;
            case Command::uidExpunge: co_await transport->expungeMessages(uids, sourcePath, *sourceUIDValidity); break;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            settleMutationFailure(failure, *current, receipt, message, account);
            co_return false;
        }
        const auto stage = stageAfter(*current);
        saveMutationTransaction(stageReason(stage), [&] {
            if (answer) {
                recordMutationStage(receipt, stage, answer->destinationUIDValidity, answer->mappings, core_.clock());
            } else {
                recordMutationStage(receipt, stage, std::nullopt, std::nullopt, core_.clock());
            }
        });
        current = commandAfter(*current, supportsUIDPlus);
        if (current) co_await core_.ensureAccountCanSync(account);
    }
    saveFinalMessageMutationState(receipt, message, account);
    co_return true;
}

void QueuedMessageActions::settleMutationFailure(std::exception_ptr failure, Command command,
                                                 model::MessageMutationReceipt& receipt, model::Message& message,
                                                 model::EmailAccount& account) {
    const bool isMove = messagePendingActionFromRawValue(receipt.object().optional(receiptKeys::actionRaw)) ==
                        MessagePendingAction::move;
    enum class Outcome { rollBack, review, unknown };
    Outcome outcome = Outcome::unknown;
    std::string text;
    std::string code;
    std::string reason = "unknown message mutation outcome";
    try {
        std::rethrow_exception(failure);
    } catch (const SyncPersistenceFailure&) {
        throw;
    } catch (const IMAPMessageMutationError& error) {
        switch (error.kind()) {
        case IMAPMessageMutationError::Case::definitivelyRejected:
            if (command == Command::nativeMove || command == Command::copy ||
                (command == Command::storeDeleted && !isMove)) {
                outcome = Outcome::rollBack;
                text = error.message();
            } else {
                // A copy already exists (move) or the flag is stored: undoing
                // locally would hide what happened on the server.
                outcome = Outcome::review;
                code = std::string(rawValue(command)) + "DefinitivelyRejected";
            }
            break;
        case IMAPMessageMutationError::Case::responseUnknown:
            text = error.message();
            reason = "ambiguous message mutation outcome";
            break;
        case IMAPMessageMutationError::Case::mailboxEpochChanged:
            outcome = Outcome::review;
            code = "sourceUIDValidityChanged";
            break;
        }
    } catch (...) {
        text = foundation::describeError(failure);
    }
    switch (outcome) {
    case Outcome::rollBack: {
        const auto sourcePath = model::requiredText(receipt.object(), receiptKeys::sourceMailboxPath);
        const auto source = core_.fetchMailboxByPath(account.id(), sourcePath);
        // A move shows in its destination until rolled back; a receipt that
        // lost that path must not leave it there with the source counting it.
        auto destinationPath = receipt.object().optional(receiptKeys::destinationMailboxPath);
        if (!destinationPath && isMove) destinationPath = message.pendingDestinationMailboxPath();
        const auto destination =
            destinationPath ? core_.fetchMailboxByPath(account.id(), *destinationPath) : std::nullopt;
        saveMutationTransaction("definitively rejected message mutation", [&] {
            rollBackMessageAction(receipt, message, source, destination, text, account, *core_.modelContext.peek());
        });
        break;
    }
    case Outcome::review: {
        const std::string reviewText = messageActionNeedsReviewText();
        saveMutationTransaction("message mutation review state", [&] {
            markMutationNeedsReview(receipt, code, core_.clock(), message, reviewText, account);
        });
        break;
    }
    case Outcome::unknown:
        saveMutationTransaction(
            reason, [&] { recordUnknownMutationOutcome(receipt, command, core_.clock(), message, text, account); });
        break;
    }
    core_.lastError.set(failure);
}

void QueuedMessageActions::saveFinalMessageMutationState(model::MessageMutationReceipt receipt, model::Message message,
                                                         model::EmailAccount account) {
    const bool isDelete = messagePendingActionFromRawValue(receipt.object().optional(receiptKeys::actionRaw)) !=
                          MessagePendingAction::move;
    const store::Uuid messageID = message.id();
    saveMutationTransaction("final message mutation state",
                            [&] { finalizeMessageMutation(account, receipt, message, *core_.modelContext.peek()); });
    if (isDelete) foundation::spawnTask(core_.mainExecutor(), core_.removeStaleSpotlightItems({messageID}));
}

void QueuedMessageActions::recordObservedDestinationIdentity(model::MessageMutationReceipt& receipt,
                                                             const IMAPMessageMutationObservation& observation) {
    receipt.setDestinationUID(observation, core_.now());
}

} // namespace varek::services
