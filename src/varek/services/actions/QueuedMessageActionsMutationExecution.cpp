// Queued moves and deletes on the server: the plan and the first
// checkpoint after observing the server, then each command with a saved
// checkpoint before it and the accepted stage after it, and the handling of
// refused, unknown and unsafe outcomes. New moves of one source and
// destination go as a set: the same steps, each once for the set,
// with every receipt of the set written in one transaction. Anything the
// set cannot settle goes back to the one-message steps, which observe the
// server before they send anything again.

#include "varek/foundation/VarekError.h"
#include "varek/services/actions/IMAPMessageMutationTransport.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/services/actions/QueuedMessageActions.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/persistence/MailEntityKeys.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include <map>
#include <tuple>
#include <unordered_set>
#include <utility>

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

// At most this many messages share one set's commands and transactions.
constexpr std::size_t mutationBatchLimit = 500;

bool isRefusal(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const IMAPMessageMutationError& error) {
        return error.kind() == IMAPMessageMutationError::Case::definitivelyRejected;
    } catch (...) {
    }
    return false;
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
    auto source = sourcePath ? core_.fetchMailboxByPath(account.id(), *sourcePath,
                                                        message.pendingSourceMailboxServerName())
                             : std::nullopt;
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
        destination = destinationPath ? core_.fetchMailboxByPath(account.id(), *destinationPath,
                                                                 message.pendingDestinationMailboxServerName())
                                      : std::nullopt;
        if (!destination) {
            throw IMAPMessageMutationError::definitivelyRejected(Command::copy,
                                                                 "The destination mailbox identity is unavailable.");
        }
    }
    const auto plan = messageMutationPlan(*action, supportsMove, supportsUIDPlus);
    co_await core_.ensureAccountCanSync(account);

    IMAPMessageMutationObservationRequest request;
    request.sourceMailboxPath = *sourcePath;
    request.sourceMailboxServerName = source->serverName();
    request.sourceUIDValidity = model::storedUIDValidity(source->uidValidity());
    request.sourceUID = *sourceUID;
    if (destination) {
        request.destinationMailboxPath = destination->path();
        request.destinationMailboxServerName = destination->serverName();
    }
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
    const auto source = receiptSourceMailbox(receipt, *core_.modelContext.peek());
    const auto destination = receiptDestinationMailbox(receipt, *core_.modelContext.peek());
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
                if (!destination) {
                    throw IMAPMessageMutationError::definitivelyRejected(*current,
                                                                         "The destination mailbox is missing.");
                }
                if (*current == Command::nativeMove) {
                    answer = co_await transport->moveMessages(uids, source, *sourceUIDValidity, *destination);
                } else {
                    answer = co_await transport->copyMessages(uids, source, *sourceUIDValidity, *destination);
                }
                break;
            case Command::storeDeleted: co_await transport->markMessagesDeleted(uids, source, *sourceUIDValidity); break;
            case Command::uidExpunge: co_await transport->expungeMessages(uids, source, *sourceUIDValidity); break;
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
        auto& context = *core_.modelContext.peek();
        const auto sourceName = receiptSourceMailbox(receipt, context);
        const auto source = core_.fetchMailboxByPath(account.id(), sourceName.path, sourceName.serverName);
        // A move shows in its destination until rolled back; a receipt that
        // lost that path must not leave it there with the source counting it.
        auto destinationName = receiptDestinationMailbox(receipt, context);
        if (!destinationName && isMove) {
            if (const auto path = message.pendingDestinationMailboxPath())
                destinationName = IMAPMailboxAddress(*path, message.pendingDestinationMailboxServerName());
        }
        const auto destination =
            destinationName
                ? core_.fetchMailboxByPath(account.id(), destinationName->path, destinationName->serverName)
                : std::nullopt;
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

// ---- sets of new actions -------------------------------------------------------

asio::awaitable<bool> QueuedMessageActions::settleMutationBatches(
    std::vector<model::Message>& messages, model::EmailAccount account,
    std::shared_ptr<IMAPMessageMutationTransport> transport, bool supportsMove, bool supportsUIDPlus, bool& result) {
    auto& context = *core_.modelContext.peek();
    // Messages with a receipt were under way: they are checked one by one.
    std::unordered_set<store::Uuid> underWay;
    for (store::ManagedObject* row : context.fetch(store::FetchRequest(
             std::string(model::MessageMutationReceipt::entityName), store::Predicate::equal("accountID", account.id()))))
        underWay.insert(model::MessageMutationReceipt(*row).messageID());

    // Two mailboxes whose names decode alike share a path: the server's
    // names keep their moves apart.
    using Key = std::tuple<std::string, std::optional<std::string>, std::string, std::optional<std::string>>;
    std::map<Key, std::vector<model::Message>> groups;
    for (const auto& message : messages) {
        if (!message.isLive() || underWay.contains(message.id())) continue;
        const auto action = messagePendingActionFromRawValue(message.pendingActionRaw());
        const auto sourcePath = message.pendingSourceMailboxPath();
        const auto destinationPath = message.pendingDestinationMailboxPath();
        // Deletes go one by one.
        if (action != MessagePendingAction::move || !sourcePath || !destinationPath ||
            !model::storedUID(message.object().optional(store::keys::message::pendingSourceUID)))
            continue;
        groups[Key(*sourcePath, message.pendingSourceMailboxServerName(), *destinationPath,
                   message.pendingDestinationMailboxServerName())]
            .push_back(message);
    }

    std::vector<model::Message> oneByOne;
    std::unordered_set<store::ObjectId> handled;
    for (auto& [key, group] : groups) {
        for (std::size_t start = 0; start < group.size(); start += mutationBatchLimit) {
            const auto end = std::min(group.size(), start + mutationBatchLimit);
            std::vector<model::Message> batch(group.begin() + static_cast<std::ptrdiff_t>(start),
                                              group.begin() + static_cast<std::ptrdiff_t>(end));
            for (const auto& message : batch)
                handled.insert(message.object().objectId());
            if (batch.size() < 2) {
                oneByOne.insert(oneByOne.end(), batch.begin(), batch.end());
                continue;
            }
            const auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none) co_return false;
            if (!account.isEnabled()) co_return true;
            if (!co_await runMutationBatch(std::move(batch), account, transport, supportsMove, supportsUIDPlus,
                                           oneByOne, result))
                co_return false;
        }
    }
    // What no set took keeps its place; what a set gave back follows.
    std::erase_if(messages,
                  [&](const model::Message& message) { return handled.contains(message.object().objectId()); });
    messages.insert(messages.end(), oneByOne.begin(), oneByOne.end());
    co_return true;
}

asio::awaitable<bool> QueuedMessageActions::runMutationBatch(std::vector<model::Message> batch,
                                                             model::EmailAccount account,
                                                             std::shared_ptr<IMAPMessageMutationTransport> transport,
                                                             bool supportsMove, bool supportsUIDPlus,
                                                             std::vector<model::Message>& oneByOne, bool& result) {
    auto& context = *core_.modelContext.peek();
    const auto giveBack = [&](std::vector<model::Message> messages) {
        oneByOne.insert(oneByOne.end(), messages.begin(), messages.end());
    };
    const auto action = *messagePendingActionFromRawValue(batch.front().pendingActionRaw());
    const auto& first = batch.front();
    const auto sourcePath = *first.pendingSourceMailboxPath();
    auto source = core_.fetchMailboxByPath(account.id(), sourcePath, first.pendingSourceMailboxServerName());
    std::optional<model::Mailbox> destination;
    if (action == MessagePendingAction::move)
        destination = core_.fetchMailboxByPath(account.id(), *first.pendingDestinationMailboxPath(),
                                               first.pendingDestinationMailboxServerName());
    if (!source || (action == MessagePendingAction::move && !destination)) {
        giveBack(std::move(batch));
        co_return true;
    }
    const auto plan = messageMutationPlan(action, supportsMove, supportsUIDPlus);

    std::vector<IMAPMessageMutationObservationRequest> requests;
    for (const auto& message : batch) {
        IMAPMessageMutationObservationRequest request;
        request.sourceMailboxPath = sourcePath;
        request.sourceMailboxServerName = source->serverName();
        request.sourceUIDValidity = model::storedUIDValidity(source->uidValidity());
        request.sourceUID = *model::storedUID(message.object().optional(store::keys::message::pendingSourceUID));
        if (destination) {
            request.destinationMailboxPath = destination->path();
            request.destinationMailboxServerName = destination->serverName();
        }
        request.normalizedMessageID = normalizedMessageID(message.messageId());
        requests.push_back(std::move(request));
    }
    std::vector<IMAPMessageMutationObservation> observations;
    try {
        co_await core_.ensureAccountCanSync(account);
        observations = co_await transport->observeMessageMutations(requests);
        co_await core_.ensureAccountCanSync(account);
    } catch (...) {
        observations.clear();
    }
    // A set that could not be observed goes one by one, where each
    // message meets the failure on its own terms.
    if (observations.size() != batch.size()) {
        giveBack(std::move(batch));
        co_return true;
    }

    // The checks of a single message's first observation.
    std::vector<model::Message> messages;
    std::vector<std::size_t> accepted;
    for (std::size_t index = 0; index < batch.size(); ++index) {
        const auto& observation = observations[index];
        bool usable = observation.sourceUIDValidity && observation.sourceEpochMatches && observation.sourceExists &&
                      observation.sourceMessageIDMatches.value_or(true);
        if (destination) {
            usable = usable && observation.destinationUIDValidity &&
                     !(observation.destinationSearchWasAmbiguous && observation.destinationCandidateUIDs.empty() &&
                       requests[index].normalizedMessageID);
        }
        if (usable && observation.sourceUIDValidity == observations.front().sourceUIDValidity) {
            accepted.push_back(index);
            messages.push_back(batch[index]);
        } else {
            oneByOne.push_back(batch[index]);
        }
    }
    if (messages.size() < 2) {
        giveBack(std::move(messages));
        co_return true;
    }

    std::vector<model::MessageMutationReceipt> receipts;
    try {
        // The receipts and the checkpoint of the first command together: a
        // receipt found at its checkpoint after a crash is observed before
        // anything is sent again, whether the command went out or not.
        saveMutationTransaction("message mutation pre-command checkpoint", [&] {
            receipts.clear();
            for (std::size_t k = 0; k < messages.size(); ++k) {
                auto receipt = createMutationCheckpoint(core_.clock(), messages[k], *source, destination, account,
                                                        action, plan.method, plan.firstCommand,
                                                        observations[accepted[k]], context);
                recordCommandCheckpoint(receipt, plan.firstCommand, core_.clock(), messages[k]);
                receipts.push_back(receipt);
            }
        });
    } catch (const SyncPersistenceFailure&) {
        co_return false;
    }

    const std::uint32_t sourceUIDValidity = *observations[accepted.front()].sourceUIDValidity;
    std::vector<std::uint32_t> uids;
    for (std::size_t index : accepted)
        uids.push_back(requests[index].sourceUID);
    std::sort(uids.begin(), uids.end());

    const auto sourceName = IMAPMailboxAddress::of(*source);
    const auto destinationName = destination ? std::optional(IMAPMailboxAddress::of(*destination)) : std::nullopt;
    std::optional<Command> current = plan.firstCommand;
    bool checkpointSaved = true;
    while (current) {
        try {
            if (!checkpointSaved) {
                saveMutationTransaction(checkpointReason(*current), [&] {
                    for (std::size_t k = 0; k < receipts.size(); ++k)
                        recordCommandCheckpoint(receipts[k], *current, core_.clock(), messages[k]);
                });
            }
        } catch (const SyncPersistenceFailure&) {
            co_return false;
        }
        checkpointSaved = false;
        std::optional<IMAPCopyOutcome> answer;
        std::exception_ptr failure;
        try {
            switch (*current) {
            case Command::nativeMove:
                answer = co_await transport->moveMessages(uids, sourceName, sourceUIDValidity, *destinationName);
                break;
            case Command::copy:
                answer = co_await transport->copyMessages(uids, sourceName, sourceUIDValidity, *destinationName);
                break;
            case Command::storeDeleted: co_await transport->markMessagesDeleted(uids, sourceName, sourceUIDValidity); break;
            case Command::uidExpunge: co_await transport->expungeMessages(uids, sourceName, sourceUIDValidity); break;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_return co_await settleMutationBatchFailure(failure, *current, receipts, messages, account, transport,
                                                          supportsMove, supportsUIDPlus, result);
        }
        const auto stage = stageAfter(*current);
        const auto next = commandAfter(*current, supportsUIDPlus);
        std::map<std::uint32_t, IMAPUIDMapping> mappingOf;
        if (answer) {
            for (const auto& mapping : answer->mappings)
                mappingOf.try_emplace(mapping.sourceUID, mapping);
        }
        try {
            // After the last command the final state goes in the same
            // transaction as the stage that allows it.
            saveMutationTransaction(next ? stageReason(stage) : std::string("final message mutation state"), [&] {
                for (std::size_t k = 0; k < receipts.size(); ++k) {
                    if (answer) {
                        std::vector<IMAPUIDMapping> own;
                        const auto found = mappingOf.find(requests[accepted[k]].sourceUID);
                        if (found != mappingOf.end()) own.push_back(found->second);
                        recordMutationStage(receipts[k], stage, answer->destinationUIDValidity, own, core_.clock());
                    } else {
                        recordMutationStage(receipts[k], stage, std::nullopt, std::nullopt, core_.clock());
                    }
                    if (!next) finalizeMessageMutation(account, receipts[k], messages[k], context);
                }
            });
        } catch (const SyncPersistenceFailure&) {
            co_return false;
        }
        current = next;
        if (!current) break;
        try {
            co_await core_.ensureAccountCanSync(account);
        } catch (...) {
            // Each receipt is at its accepted stage; the next run goes on.
            core_.lastError.set(std::current_exception());
            result = false;
            co_return true;
        }
    }
    co_return true;
}

asio::awaitable<bool> QueuedMessageActions::settleMutationBatchFailure(
    std::exception_ptr failure, Command command, std::vector<model::MessageMutationReceipt>& receipts,
    std::vector<model::Message>& messages, model::EmailAccount account,
    std::shared_ptr<IMAPMessageMutationTransport> transport, bool supportsMove, bool supportsUIDPlus, bool& result) {
    core_.logger()->error("Pending message actions paused: {}", foundation::describeError(failure));
    if (isRefusal(failure)) {
        // The server refused the set, maybe for one message of it: each one
        // is observed and tried on its own, so a refusal lands only where it
        // belongs.
        for (auto& message : messages) {
            if (!message.isLive()) continue;
            if (!co_await resumeMessageMutation(message, account, transport, supportsMove, supportsUIDPlus)) {
                if (lastErrorIsPersistenceFailure()) co_return false;
                result = false;
            }
        }
        co_return true;
    }
    try {
        for (std::size_t k = 0; k < receipts.size(); ++k)
            settleMutationFailure(failure, command, receipts[k], messages[k], account);
    } catch (const SyncPersistenceFailure&) {
        co_return false;
    }
    result = false;
    co_return true;
}

} // namespace varek::services
