#include "varek/services/sync/SyncEngine.h"

#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/Log.h"
#include "varek/foundation/PerformanceSignposts.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/store/StoreError.h"

#include <unordered_map>

namespace varek::services {

struct SyncEngine::PersistedMailboxSyncApplyResult {
    bool found = false;
    store::ObjectId mailboxObjectID;
    std::vector<store::ObjectId> newMessageObjectIDs;
    // Carried beside the object ids so the new rows can be found again even
    // when an object id no longer resolves in the view context.
    std::vector<store::Uuid> newMessageIDs;
    std::vector<AutocryptHeaderInput> autocryptInputs;
    std::vector<store::Uuid> removedMessageIDs;
    std::shared_ptr<const store::SaveNotice> notice;
    std::int64_t fetchRequestCount = 0;
    std::int64_t fetchedRowCount = 0;
    std::int64_t candidateMessageCount = 0;
};

SyncEngine::SyncEngine(std::shared_ptr<store::ObjectContext> modelContext,
                       std::shared_ptr<SyncConnectionPooling> connectionPool, foundation::BlockingPool& blockingPool,
                       CommitCallback didCommitMailboxListChanges, CommitCallback didCommitMessageDeletions,
                       MailboxSyncApplyTestHooks applyTestHooks)
    : modelContext_(std::move(modelContext)), connectionPool_(std::move(connectionPool)), blockingPool_(blockingPool),
      didCommitMailboxListChanges_(std::move(didCommitMailboxListChanges)),
      didCommitMessageDeletions_(std::move(didCommitMessageDeletions)), applyTestHooks_(std::move(applyTestHooks)),
      logger_(foundation::Log::category("sync-engine")) {}

void SyncEngine::resetFigures() {
    lastApplyCandidateCount_ = 0;
    lastApplyMetrics_ = {};
    lastDeletionMetrics_ = {};
}

asio::awaitable<void> SyncEngine::ensureSyncAllowed(store::ObjectId account) {
    co_await foundation::throwIfCancelled();
    try {
        auto& object = modelContext_->existingObject(account);
        if (object.isDeleted() || !model::EmailAccount(object).isEnabled()) throw SyncCoordinatorError();
    } catch (const store::StoreError& error) {
        if (error.kind() != store::StoreError::Kind::objectNotFound) throw;
        throw SyncCoordinatorError();
    }
}

asio::awaitable<std::optional<MailboxSyncApplyResult>>
SyncEngine::syncMailbox(model::Mailbox mailbox, std::shared_ptr<MailboxSyncServicing> service, MailboxSyncMode mode) {
    const auto account = mailbox.account();
    if (!account) co_return std::nullopt;
    const store::ObjectId accountObject = account->object().objectId();
    const store::Uuid accountId = account->id();
    co_await ensureSyncAllowed(accountObject);
    auto target = MailboxSyncTarget::fromMailbox(mailbox, accountId);
    SyncCheckpoint checkpoint = [this, accountObject] { return ensureSyncAllowed(accountObject); };
    auto fetch = fetchMailboxPayload(std::move(target), mode, std::move(service), std::move(checkpoint));
    auto payload = co_await std::move(fetch);
    co_await ensureSyncAllowed(accountObject);
    co_return co_await applyMailboxSyncPayload(std::move(payload));
}

asio::awaitable<std::optional<MailboxSyncApplyResult>> SyncEngine::applyMailboxSyncPayload(MailboxSyncPayload payload) {
    const foundation::SignpostScope signpost(foundation::PerformanceInterval::syncApply);
    resetFigures();
    evictHandedOnMessages();
    const auto mailbox =
        findSyncedMailbox(*modelContext_, payload.accountId, payload.mailboxPath, payload.mailboxServerName);
    if (!mailbox) co_return std::nullopt;
    const store::ObjectId mailboxObject = mailbox->object().objectId();
    const bool dirtyAtStart = modelContext_->hasChanges();
    auto shared = std::make_shared<const MailboxSyncPayload>(std::move(payload));

    // Deletions too large for one transaction go first, in pages.
    bool deletionsHandledSeparately = false;
    if (!mailboxObject.temporary) {
        // Named: g++ 12 destroys the temporaries of a co_await expression twice.
        auto preflight =
            blockingPool_.run([this, shared, mailboxObject] { return runDeletionPreflight(mailboxObject, *shared); });
        const auto scope = co_await std::move(preflight);
        if (scope) {
            if (dirtyAtStart || modelContext_->hasChanges()) throw MailboxSyncApplyDeferralError();
            auto deletion = deleteMessagesInBoundedPages(*scope, mailboxObject, didCommitMessageDeletions_, true);
            lastDeletionMetrics_ = co_await std::move(deletion);
            if (modelContext_->hasChanges()) throw MailboxSyncApplyDeferralError();
            deletionsHandledSeparately = true;
        }
    }

    // Unsaved edits in the view context would collide with a background
    // save, and an unsaved mailbox has no row a background context could see.
    if (modelContext_->hasChanges() || mailboxObject.temporary) {
        auto applied = applyPayload(*shared, *modelContext_, false);
        if (!applied) {
            resetFigures();
            co_return std::nullopt;
        }
        lastApplyCandidateCount_ = applied->candidateMessageCount;
        lastApplyMetrics_ = {false, applied->fetchRequestCount + 1, applied->fetchedRowCount + 1,
                             applied->candidateMessageCount};
        std::vector<store::Uuid> removed;
        for (const auto& row : applied->removedMessages)
            removed.push_back(row.id);
        co_return MailboxSyncApplyResult{applied->mailbox, std::move(applied->newMessages),
                                         std::move(applied->autocryptInputs), std::move(removed),
                                         MailboxSyncPersistenceDisposition::contextPending};
    }

    co_await foundation::throwIfCancelled();
    auto transaction = blockingPool_.run([this, shared, deletionsHandledSeparately] {
        return runApplyTransaction(*shared, deletionsHandledSeparately);
    });
    auto persisted = co_await std::move(transaction);
    if (!persisted.found) {
        resetFigures();
        co_return std::nullopt;
    }
    co_await awaitMergeOfSave(modelContext_, persisted.notice, "mailbox sync apply");
    lastApplyCandidateCount_ = persisted.candidateMessageCount;
    lastApplyMetrics_ = {true, persisted.fetchRequestCount, persisted.fetchedRowCount, persisted.candidateMessageCount};
    co_return resolvePersisted(persisted, *mailbox);
}

SyncEngine::PersistedMailboxSyncApplyResult SyncEngine::runApplyTransaction(const MailboxSyncPayload& payload,
                                                                            bool deletionsHandledSeparately) {
    auto store = modelContext_->store().shared_from_this();
    auto context = applyTestHooks_.makePrivateContext
                       ? applyTestHooks_.makePrivateContext(store)
                       : store->newContext(store::ContextOptions("sync-apply", std::nullopt, store::MergePolicy::error,
                                                                 false, store::WriteOrigin::received));
    context->setMergePolicy(store::MergePolicy::error);
    context->setName("sync-apply");
    if (applyTestHooks_.didEnterPrivateContext) applyTestHooks_.didEnterPrivateContext();

    std::exception_ptr lastError;
    for (int attempt = 0; attempt < maximumApplyAttempts; ++attempt) {
        try {
            auto applied = applyPayload(payload, *context, deletionsHandledSeparately);
            if (!applied) {
                context->rollback();
                return {};
            }
            if (applyTestHooks_.willSavePrivateContext) applyTestHooks_.willSavePrivateContext();
            // A window that changed nothing commits nothing.
            std::shared_ptr<const store::SaveNotice> notice;
            if (context->hasChanges()) {
                notice = context->save();
                if (!notice) throw SyncApplyTransactionError(SyncApplyTransactionError::Case::missingDidSaveObjectIDs);
            }

            PersistedMailboxSyncApplyResult persisted;
            persisted.found = true;
            persisted.mailboxObjectID = applied->mailbox.object().objectId();
            for (const auto& message : applied->newMessages) {
                persisted.newMessageObjectIDs.push_back(message.object().objectId());
                persisted.newMessageIDs.push_back(message.id());
            }
            persisted.autocryptInputs = std::move(applied->autocryptInputs);
            // Only what this save really deleted counts as removed.
            const std::unordered_set<store::ObjectId> deleted =
                notice ? std::unordered_set<store::ObjectId>(notice->deleted.begin(), notice->deleted.end())
                       : std::unordered_set<store::ObjectId>();
            for (const auto& row : applied->removedMessages) {
                if (deleted.contains(row.objectID)) persisted.removedMessageIDs.push_back(row.id);
            }
            persisted.notice = std::move(notice);
            persisted.fetchRequestCount = applied->fetchRequestCount + 1;
            persisted.fetchedRowCount = applied->fetchedRowCount + 1;
            persisted.candidateMessageCount = applied->candidateMessageCount;
            return persisted;
        } catch (const store::StoreError& error) {
            lastError = std::current_exception();
            context->rollback();
            if (!error.isConflict()) break;
            logger_->info("sync apply attempt {} met a concurrent save; retrying", attempt + 1);
            context->reset();
        } catch (...) {
            lastError = std::current_exception();
            context->rollback();
            break;
        }
    }
    throw SyncPersistenceFailure("mailbox sync apply", lastError);
}

MailboxSyncApplyResult SyncEngine::resolvePersisted(const PersistedMailboxSyncApplyResult& persisted,
                                                    model::Mailbox fallbackMailbox) {
    auto& context = *modelContext_;
    model::Mailbox mailbox = fallbackMailbox;
    try {
        mailbox = model::Mailbox(context.existingObject(persisted.mailboxObjectID));
    } catch (const std::exception& error) {
        logger_->error("saved mailbox not found in the view context: {}", error.what());
    }

    // One query loads the new rows into the view context; resolving them one
    // by one below would read each row on its own, on the main thread.
    if (!persisted.newMessageIDs.empty()) {
        try {
            std::vector<store::Value> ids(persisted.newMessageIDs.begin(), persisted.newMessageIDs.end());
            (void)context.fetch(store::FetchRequest(std::string(model::Message::entityName),
                                                    store::Predicate::in("id", std::move(ids))));
        } catch (const std::exception& error) {
            logger_->error("saved messages could not be loaded together: {}", error.what());
        }
    }

    // The rows are saved whatever happens here: a row that does not resolve
    // by object id is looked up again by its id, so no new mail goes
    // unannounced and the sync is not reported as failed.
    std::vector<std::optional<model::Message>> resolved(persisted.newMessageObjectIDs.size());
    std::vector<store::Value> missing;
    for (std::size_t i = 0; i < resolved.size(); ++i) {
        try {
            auto& object = context.existingObject(persisted.newMessageObjectIDs[i]);
            if (!object.isDeleted()) resolved[i] = model::Message(object);
        } catch (const std::exception& error) {
            logger_->error("saved message not found in the view context: {}", error.what());
            missing.emplace_back(persisted.newMessageIDs[i]);
        }
    }
    if (!missing.empty()) {
        std::unordered_map<store::Uuid, model::Message> found;
        try {
            for (auto* row : context.fetch(store::FetchRequest(std::string(model::Message::entityName),
                                                               store::Predicate::in("id", std::move(missing))))) {
                model::Message message(*row);
                found.emplace(message.id(), message);
            }
        } catch (const std::exception& error) {
            logger_->error("saved messages could not be looked up again: {}", error.what());
        }
        for (std::size_t i = 0; i < resolved.size(); ++i) {
            if (resolved[i]) continue;
            if (auto it = found.find(persisted.newMessageIDs[i]); it != found.end()) resolved[i] = it->second;
        }
    }
    MailboxSyncApplyResult result{mailbox,
                                  {},
                                  persisted.autocryptInputs,
                                  persisted.removedMessageIDs,
                                  MailboxSyncPersistenceDisposition::alreadyCommitted};
    for (auto& message : resolved) {
        if (!message) continue;
        handedOnMessages_.push_back(message->object().objectId());
        result.newMessages.push_back(std::move(*message));
    }
    return result;
}

// Without this the view context would keep every row a long first sync
// loaded into it, and memory would grow with the mailbox. Rows a caller
// still holds, or has edited, stay and are tried again at the next apply.
void SyncEngine::evictHandedOnMessages() {
    auto& context = *modelContext_;
    std::erase_if(handedOnMessages_, [&](const store::ObjectId& id) {
        return context.evictIfUnused(id) || !context.registeredObject(id);
    });
}

asio::awaitable<void> awaitMergeOfSave(std::shared_ptr<store::ObjectContext> context,
                                       std::shared_ptr<const store::SaveNotice> notice, std::string reason) {
    static const auto logger = foundation::Log::category("sync-engine");
    if (!notice) co_return;
    for (;;) {
        if (context->mergedGeneration() >= notice->generation) co_return;
        bool saving = false;
        try {
            context->ensureWritable();
        } catch (const store::StoreError&) {
            saving = true;
        }
        if (saving) {
            // A save of this context is in flight; it merges what it held
            // back when it resumes here, so yield to it.
            const auto executor = co_await asio::this_coro::executor;
            co_await asio::post(executor, asio::use_awaitable);
            continue;
        }
        try {
            context->processPendingMerges();
            if (context->mergedGeneration() < notice->generation) context->mergeChanges(*notice);
        } catch (...) {
            logger->critical("merging a saved sync write into the view context failed ({})", reason);
            throw SyncPersistenceFailure(reason, std::current_exception());
        }
        co_return;
    }
}

} // namespace varek::services
