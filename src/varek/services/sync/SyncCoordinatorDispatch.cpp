// What every sync path ends with: the labelled save of the main context,
// and the work that follows newly stored mail, started in tasks nobody
// waits for.
#include "varek/foundation/Log.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/sync/SyncCoordinator.h"

namespace varek::services {

namespace {

asio::awaitable<void> nothingToIndex() { co_return; }

} // namespace

void SyncCoordinator::saveContextIfChanged(const std::string& label) {
    const auto context = modelContext.peek();
    if (!context || !context->hasChanges()) return;
    try {
        context->save();
    } catch (...) {
        const auto error = std::current_exception();
        logger_->error("Failed to save {}: {}", foundation::Log::personal(label),
                       foundation::Log::personal(foundation::describeError(error)));
        lastError.set(std::make_exception_ptr(SyncPersistenceFailure(label, error)));
        throw SyncPersistenceFailure(label, error);
    }
}

namespace {

// Holds only what it needs, so it runs to its end when the coordinator goes.
asio::awaitable<void> removeFromIndex(std::shared_ptr<SyncMessageIndexing> indexer,
                                      std::shared_ptr<spdlog::logger> logger, std::vector<store::Uuid> messageIDs) {
    if (!indexer) co_return;
    try {
        co_await indexer->removeMessages(std::move(messageIDs));
    } catch (...) {
        logger->error("Could not remove stale messages from the optional Spotlight index: {}",
                      foundation::Log::personal(foundation::describeError(std::current_exception())));
    }
}

} // namespace

asio::awaitable<void> SyncCoordinator::removeStaleSpotlightItems(std::vector<store::Uuid> messageIDs) const {
    return removeFromIndex(messageIndexer_, logger_, std::move(messageIDs));
}

std::vector<model::Message> SyncCoordinator::resolveLiveMessages(const std::vector<store::ObjectId>& objectIDs) {
    const auto context = modelContext.peek();
    if (!context) return {};
    std::vector<model::Message> messages;
    for (const auto& id : objectIDs) {
        store::ManagedObject* object = nullptr;
        try {
            object = &context->existingObject(id);
        } catch (...) {
            continue; // the row is gone
        }
        if (object->entity().name != model::Message::entityName || object->isDeleted()) continue;
        messages.emplace_back(*object);
    }
    return messages;
}

void SyncCoordinator::handleNewMessages(const MailboxSyncApplyResult& result, bool removeFromIndex) {
    if (removeFromIndex && !result.removedMessageIDs.empty()) startIndexRemoval(result.removedMessageIDs);
    if (!result.newMessages.empty()) {
        std::vector<store::ObjectId> messages;
        std::set<store::Uuid> accountIDs;
        for (const auto& message : result.newMessages) {
            messages.push_back(message.object().objectId());
            if (const auto mailbox = message.mailbox()) {
                if (const auto account = mailbox->account()) accountIDs.insert(account->id());
            }
        }
        std::weak_ptr<SyncCoordinator> weak = weak_from_this();
        if (const auto& rules = roles_.ruleTriggers) {
            foundation::spawnTask(mainExecutor_, rules->newMessagesTask(weak, messages, accountIDs));
        }
        foundation::spawnTask(mainExecutor_,
                              indexNewMessagesInSpotlight(weak, std::move(messages), std::move(accountIDs)));
    }
    if (!result.autocryptInputs.empty() && autocryptService_) {
        foundation::spawnTask(mainExecutor_,
                              processIncomingAutocryptHeaders(autocryptService_, result.autocryptInputs));
    }
}

asio::awaitable<void> SyncCoordinator::processIncomingAutocryptHeaders(std::shared_ptr<SyncAutocryptProcessing> service,
                                                                       std::vector<AutocryptHeaderInput> headers) {
    if (headers.empty()) co_return;
    co_await service->processIncomingHeaders(std::move(headers));
}

asio::awaitable<void> SyncCoordinator::indexNewMessagesInSpotlight(std::weak_ptr<SyncCoordinator> weak,
                                                                   std::vector<store::ObjectId> messages,
                                                                   std::set<store::Uuid> accountIDs) {
    // Not a coroutine: it reads the live messages at once and hands back
    // the index's own work, so nothing it holds outlives this frame.
    const std::function<asio::awaitable<void>(SyncCoordinator&)> work =
        [messages = std::move(messages)](SyncCoordinator& self) -> asio::awaitable<void> {
        if (!self.messageIndexer_) return nothingToIndex();
        auto live = self.resolveLiveMessages(messages);
        if (live.empty()) return nothingToIndex();
        return self.messageIndexer_->indexMessages(std::move(live));
    };
    // The coordinator's own category; it may be gone by the time this logs.
    const auto logger = foundation::Log::category("sync");
    try {
        co_await withAccountActivity(std::move(weak), std::move(accountIDs), work);
    } catch (...) {
        logger->error("Could not update the optional Spotlight index: {}",
                      foundation::Log::personal(foundation::describeError(std::current_exception())));
    }
}

} // namespace varek::services
