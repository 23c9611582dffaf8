// What the views call when the user reads, flags, moves, archives, junks or
// deletes messages: the change is made in the store at once, in one
// transaction, and the server is told later by the processing run.

#include "varek/services/actions/QueuedMessageActions.h"

#include "varek/foundation/Task.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/services/actions/IMAPMessageMutationTransport.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/services/sync/PendingMessageMutationQueue.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/TransactionalMutation.h"

#include <set>

namespace varek::services {

namespace {

bool hasServerIdentity(const model::Message& message) { return message.uid() >= 1 && message.uid() <= largestIMAPUID; }

std::optional<model::EmailAccount> accountOf(const model::Message& message) {
    auto mailbox = message.mailbox();
    return mailbox ? mailbox->account() : std::nullopt;
}

bool isDeletedForGood(const model::Mailbox& mailbox) {
    const auto role = mailbox.specialUse();
    return role == model::MailboxType::trash || role == model::MailboxType::junk;
}

} // namespace

QueuedMessageActions::QueuedMessageActions(SyncCoordinator& core, Dependencies dependencies)
    : core_(core),
      messageMutationTransportFactory_(dependencies.messageMutationTransportFactory
                                           ? std::move(dependencies.messageMutationTransportFactory)
                                           : MessageMutationTransportFactory(makeIMAPServiceMutationTransport)),
      messageMutationSaver_(dependencies.messageMutationSaver ? std::move(dependencies.messageMutationSaver)
                                                              : store::ContextSaver(store::defaultContextSaver)) {}

asio::awaitable<void> QueuedMessageActions::invokeOnMain(std::function<void()> body) {
    body();
    co_return;
}

asio::awaitable<void> QueuedMessageActions::onMainThread(std::function<void()> body) {
    if (core_.isOnMainThread()) {
        body();
        co_return;
    }
    co_await foundation::runOn(core_.mainExecutor(), invokeOnMain(std::move(body)));
}

void QueuedMessageActions::saveQueuedMessageChanges(const std::function<void()>& step) {
    try {
        store::saveTransactionally(*core_.modelContext.peek(), step);
    } catch (const std::exception& error) {
        core_.logger()->error("Failed to save queued message changes: {}", error.what());
        throw;
    }
}

std::vector<QueuedMessageActions::MailboxMessageGroup>
QueuedMessageActions::groupMessagesByMailbox(const std::vector<model::Message>& messages) const {
    std::vector<MailboxMessageGroup> groups;
    std::map<std::string, std::size_t> index;
    for (const auto& message : messages) {
        auto mailbox = message.mailbox();
        auto account = mailbox ? mailbox->account() : std::nullopt;
        if (!account) continue;
        const std::string key = account->id().toUpperString() + "|" + mailbox->path();
        auto [found, inserted] = index.try_emplace(key, groups.size());
        if (inserted) groups.push_back({*account, *mailbox, {}});
        groups[found->second].messages.push_back(message);
    }
    return groups;
}

// Read state

void QueuedMessageActions::markMessageRead(model::Message message) {
    auto account = accountOf(message);
    if (!account) return;
    if (!account->isEnabled()) throw SyncCoordinatorError(SyncCoordinatorError::Case::accountDisabled);
    setReadState({message}, true);
}

void QueuedMessageActions::setGroupedReadState(const std::vector<model::Message>& messages, bool read) {
    std::vector<model::Message> all;
    for (auto& group : groupMessagesByMailbox(messages)) {
        if (!group.account.isEnabled()) throw SyncCoordinatorError(SyncCoordinatorError::Case::accountDisabled);
        all.insert(all.end(), group.messages.begin(), group.messages.end());
    }
    setReadState(all, read);
}

asio::awaitable<void> QueuedMessageActions::markMessagesRead(std::vector<model::Message> messages) {
    std::function<void()> body = [this, messages] { setGroupedReadState(messages, true); };
    co_await onMainThread(std::move(body));
}

asio::awaitable<void> QueuedMessageActions::markMessagesUnread(std::vector<model::Message> messages) {
    std::function<void()> body = [this, messages] { setGroupedReadState(messages, false); };
    co_await onMainThread(std::move(body));
}

asio::awaitable<void> QueuedMessageActions::markMessageUnread(model::Message message) {
    std::function<void()> body = [this, message] {
        auto account = accountOf(message);
        if (!account) return;
        if (!account->isEnabled()) throw SyncCoordinatorError(SyncCoordinatorError::Case::accountDisabled);
        setReadState({message}, false);
    };
    co_await onMainThread(std::move(body));
}

void QueuedMessageActions::setReadState(const std::vector<model::Message>& messages, bool read) {
    std::vector<model::Message> kept;
    for (const auto& message : messages) {
        if (message.isRead() != read || hasPendingRuleEvaluation(message)) kept.push_back(message);
    }
    if (kept.empty() || !core_.modelContext.peek()) return;
    for (const auto& message : kept) {
        auto account = accountOf(message);
        if (account && core_.isAccountRemovalReserved(account->id()))
            throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);
    }
    saveQueuedMessageChanges([&] { applyReadStateLocally(kept, read); });
    requestPendingActionProcessing(std::nullopt);
}

void QueuedMessageActions::applyReadStateLocally(const std::vector<model::Message>& messages, bool read) {
    for (auto message : messages) {
        removePendingRuleEvaluation(message);
        auto mailbox = message.mailbox();
        if (message.isRead() == read || !mailbox) continue;
        message.setIsRead(read);
        if (read) {
            lowerMailboxCounts(*mailbox, 0, 1);
        } else {
            raiseMailboxCounts(*mailbox, 0, 1);
        }
        if (!hasServerIdentity(message)) continue;
        auto queue = core_.messageMutationQueue.peek();
        if (!queue) throw PendingMessageMutationError(PendingMessageMutationError::Case::remoteIdentityUnavailable);
        queue->enqueue(message, model::MessageMutationFlag::seen(), read);
        message.setPendingReadStateRaw(read);
    }
}

// Flagged state

void QueuedMessageActions::setFlaggedLocally(model::Message message, bool flagged) {
    removePendingRuleEvaluation(message);
    if (message.isFlagged() == flagged) return;
    message.setIsFlagged(flagged);
    if (!hasServerIdentity(message)) return;
    auto queue = core_.messageMutationQueue.peek();
    if (!queue) throw PendingMessageMutationError(PendingMessageMutationError::Case::remoteIdentityUnavailable);
    queue->enqueue(message, model::MessageMutationFlag::flagged(), flagged);
}

asio::awaitable<void> QueuedMessageActions::toggleFlag(model::Message message) {
    std::function<void()> body = [this, message] {
        auto account = accountOf(message);
        if (!account) return;
        if (!account->isEnabled()) throw SyncCoordinatorError(SyncCoordinatorError::Case::accountDisabled);
        if (core_.isAccountRemovalReserved(account->id()))
            throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);
        const bool flagged = !message.isFlagged();
        if (!core_.modelContext.peek()) return;
        saveQueuedMessageChanges([&] { setFlaggedLocally(message, flagged); });
        requestPendingActionProcessing(std::nullopt);
    };
    co_await onMainThread(std::move(body));
}

asio::awaitable<void> QueuedMessageActions::setFlagged(std::vector<model::Message> messages, bool flagged) {
    std::function<void()> body = [this, messages, flagged] {
        auto groups = groupMessagesByMailbox(messages);
        for (const auto& group : groups) {
            if (!group.account.isEnabled()) throw SyncCoordinatorError(SyncCoordinatorError::Case::accountDisabled);
        }
        if (!core_.modelContext.peek()) return;
        for (const auto& group : groups) {
            if (core_.isAccountRemovalReserved(group.account.id()))
                throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);
        }
        saveQueuedMessageChanges([&] {
            for (const auto& group : groups) {
                for (const auto& message : group.messages) {
                    if (message.isFlagged() != flagged || hasPendingRuleEvaluation(message))
                        setFlaggedLocally(message, flagged);
                }
            }
        });
        requestPendingActionProcessing(std::nullopt);
    };
    co_await onMainThread(std::move(body));
}

// Deletes

std::optional<model::Mailbox> QueuedMessageActions::specialMailbox(const model::EmailAccount& account,
                                                                   std::string_view role) const {
    // Several mailboxes of one role: the same deterministic pick as every
    // other screen (lowest sort order, then path).
    std::optional<model::Mailbox> best;
    for (const auto& mailbox : account.mailboxes()) {
        if (!mailbox.isLive() || mailbox.specialUseRaw() != role) continue;
        if (!best || mailbox.sortOrder() < best->sortOrder() ||
            (mailbox.sortOrder() == best->sortOrder() && mailbox.path() < best->path())) {
            best = mailbox;
        }
    }
    return best;
}

void QueuedMessageActions::deleteOneMessage(const model::Message& message) {
    auto mailbox = message.mailbox();
    auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account) return;
    if (core_.isAccountRemovalReserved(account->id()))
        throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);
    std::optional<model::Mailbox> trash = isDeletedForGood(*mailbox)
                                              ? std::nullopt
                                              : specialMailbox(*account, model::rawValue(model::MailboxType::trash));
    LocalPendingActionCompletion deleted;
    saveQueuedMessageChanges([&] {
        if (trash) {
            applyQueuedMove({message}, *trash);
        } else {
            deleted = queueDelete({message});
        }
    });
    cleanUpDeletedMessageFiles(deleted.deletedDraftIDs, deleted.localArchiveArtifacts);
    requestPendingActionProcessing(*account);
}

asio::awaitable<void> QueuedMessageActions::deleteMessage(model::Message message) {
    std::function<void()> body = [this, message] {
        if (!core_.modelContext.peek()) return;
        deleteOneMessage(message);
    };
    co_await onMainThread(std::move(body));
}

asio::awaitable<void> QueuedMessageActions::deleteMessages(std::vector<model::Message> messages) {
    std::function<void()> body = [this, messages] {
        if (!core_.modelContext.peek()) return;
        for (const auto& message : messages) {
            auto account = accountOf(message);
            if (account && core_.isAccountRemovalReserved(account->id()))
                throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);
        }
        std::vector<std::pair<model::Mailbox, std::vector<model::Message>>> trashLists;
        std::vector<model::Message> deleteList;
        for (const auto& message : messages) {
            auto mailbox = message.mailbox();
            auto account = mailbox ? mailbox->account() : std::nullopt;
            if (!account) continue;
            auto trash = isDeletedForGood(*mailbox)
                             ? std::nullopt
                             : specialMailbox(*account, model::rawValue(model::MailboxType::trash));
            if (!trash) {
                deleteList.push_back(message);
                continue;
            }
            auto list = std::find_if(trashLists.begin(), trashLists.end(),
                                     [&](const auto& entry) { return entry.first == *trash; });
            if (list == trashLists.end()) list = trashLists.insert(trashLists.end(), {*trash, {}});
            list->second.push_back(message);
        }
        LocalPendingActionCompletion deleted;
        saveQueuedMessageChanges([&] {
            for (const auto& [trash, list] : trashLists)
                applyQueuedMove(list, trash);
            if (!deleteList.empty()) deleted = queueDelete(deleteList);
        });
        cleanUpDeletedMessageFiles(deleted.deletedDraftIDs, deleted.localArchiveArtifacts);
        requestPendingActionProcessing(std::nullopt);
    };
    co_await onMainThread(std::move(body));
}

// Moves

asio::awaitable<void> QueuedMessageActions::moveMessage(model::Message message, model::Mailbox destination) {
    std::function<void()> body = [this, message, destination] {
        auto mailbox = message.mailbox();
        auto account = mailbox ? mailbox->account() : std::nullopt;
        if (!core_.modelContext.peek() || !account) return;
        if (mailbox->id() == destination.id()) return;
        auto destinationAccount = destination.account();
        if (!destinationAccount || destinationAccount->id() != account->id())
            throw SyncCoordinatorError(SyncCoordinatorError::Case::invalidMoveDestination);
        if (core_.isAccountRemovalReserved(account->id()))
            throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);
        saveQueuedMessageChanges([&] { applyQueuedMove({message}, destination); });
        requestPendingActionProcessing(*account);
    };
    co_await onMainThread(std::move(body));
}

asio::awaitable<void> QueuedMessageActions::moveMessages(std::vector<model::Message> messages,
                                                         model::Mailbox destination) {
    std::function<void()> body = [this, messages, destination] {
        if (!core_.modelContext.peek()) return;
        auto destinationAccount = destination.account();
        if (!destinationAccount) throw SyncCoordinatorError(SyncCoordinatorError::Case::invalidMoveDestination);
        if (core_.isAccountRemovalReserved(destinationAccount->id()))
            throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);
        std::vector<model::Message> kept;
        for (const auto& message : messages) {
            auto account = accountOf(message);
            if (!account || account->id() != destinationAccount->id())
                throw SyncCoordinatorError(SyncCoordinatorError::Case::invalidMoveDestination);
            if (message.mailbox()->id() != destination.id()) kept.push_back(message);
        }
        if (kept.empty()) return;
        saveQueuedMessageChanges([&] { applyQueuedMove(kept, destination); });
        requestPendingActionProcessing(std::nullopt);
    };
    co_await onMainThread(std::move(body));
}

// Archive and Junk

void QueuedMessageActions::planSpecialMoves(const std::vector<model::Message>& messages, std::string_view role) {
    if (!core_.modelContext.peek()) return;
    auto groups = groupMessagesByMailbox(messages);
    for (const auto& group : groups) {
        if (core_.isAccountRemovalReserved(group.account.id()))
            throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);
    }
    std::vector<std::pair<model::Mailbox, std::vector<model::Message>>> planned;
    for (const auto& group : groups) {
        if (auto destination = specialMailbox(group.account, role)) planned.push_back({*destination, group.messages});
    }
    if (planned.empty()) return;
    saveQueuedMessageChanges([&] {
        for (const auto& [destination, list] : planned)
            applyQueuedMove(list, destination);
    });
    requestPendingActionProcessing(std::nullopt);
}

asio::awaitable<void> QueuedMessageActions::archiveMessages(std::vector<model::Message> messages) {
    std::function<void()> body = [this, messages] {
        planSpecialMoves(messages, model::rawValue(model::MailboxType::archive));
    };
    co_await onMainThread(std::move(body));
}

asio::awaitable<void> QueuedMessageActions::moveMessagesToJunk(std::vector<model::Message> messages) {
    std::function<void()> body = [this, messages] {
        planSpecialMoves(messages, model::rawValue(model::MailboxType::junk));
    };
    co_await onMainThread(std::move(body));
}

void QueuedMessageActions::moveToSpecialMailbox(const model::Message& message, std::string_view role) {
    auto account = accountOf(message);
    if (!core_.modelContext.peek() || !account) return;
    if (core_.isAccountRemovalReserved(account->id()))
        throw SyncCoordinatorError(SyncCoordinatorError::Case::accountRemovalInProgress);
    auto destination = specialMailbox(*account, role);
    if (!destination) return;
    saveQueuedMessageChanges([&] { applyQueuedMove({message}, *destination); });
    requestPendingActionProcessing(*account);
}

asio::awaitable<void> QueuedMessageActions::moveMessageToJunk(model::Message message) {
    std::function<void()> body = [this, message] {
        moveToSpecialMailbox(message, model::rawValue(model::MailboxType::junk));
    };
    co_await onMainThread(std::move(body));
}

asio::awaitable<void> QueuedMessageActions::archiveMessage(model::Message message) {
    std::function<void()> body = [this, message] {
        moveToSpecialMailbox(message, model::rawValue(model::MailboxType::archive));
    };
    co_await onMainThread(std::move(body));
}

} // namespace varek::services
