// A vanished or deleted mailbox goes in steps that each stay small: its
// messages in saved pages of at most 500 rows on private contexts (each
// merged into the view context, announced and followed by a yield of the
// main executor), then one last transaction that removes the few rows that
// came in meanwhile together with the mailbox row.
#include "ostrel/text/Unicode.h"
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/CancellationError.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/services/sync/SyncEngine.h"
#include "varek/store/StoreError.h"

#include <algorithm>

namespace varek::services {

using store::FetchRequest;
using store::Predicate;

namespace {

constexpr std::size_t deletionPageSize = 500;

std::shared_ptr<store::ObjectContext> privateContext(store::PersistentStore& store, std::string name) {
    return store.newContext(store::ContextOptions(std::move(name), std::nullopt, store::MergePolicy::error, false,
                                                  store::WriteOrigin::received));
}

// The ids of the mailbox's first `limit` messages in (uid, id) order, read
// as plain values.
std::vector<store::Uuid> messageIDsPage(store::ObjectContext& context, const store::ObjectId& mailbox,
                                        std::size_t limit) {
    FetchRequest request(std::string(model::Message::entityName), Predicate::relationshipIs("mailbox", mailbox),
                         {{"uid"}, {"id"}});
    request.limit = limit;
    request.batchSize = limit;
    request.includesPendingChanges = false;
    std::vector<store::Uuid> ids;
    for (const auto& row : context.fetchValues(request, {"id"})) {
        if (const auto* id = std::get_if<store::Uuid>(&row.front())) ids.push_back(*id);
    }
    return ids;
}

} // namespace

struct SyncEngine::PersistedMailboxDeletion {
    bool shouldRetryAfterPaging = false;
    std::vector<store::Uuid> removedMessageIDs;
    std::shared_ptr<const store::SaveNotice> savedChanges;
};

bool SyncEngine::isStaleMailbox(const model::Mailbox& mailbox, const std::set<std::string>& listedPaths,
                                const std::set<std::string>& listedServerNames) {
    if (!mailbox.isLive() || mailbox.object().objectId().temporary) return false;
    const auto role = model::mailboxTypeFromRawValue(mailbox.specialUseRaw());
    if (role && *role != model::MailboxType::other) return false;
    if (!listedPaths.contains(ostrel::text::nfc(mailbox.path()))) return true;
    const auto serverName = mailbox.serverName();
    return serverName && !listedServerNames.empty() && !listedServerNames.contains(*serverName);
}

asio::awaitable<bool> SyncEngine::deleteMailboxWithMessages(model::Mailbox mailbox, CommitCallback onCommit) {
    auto& object = mailbox.object();
    if (object.context() != modelContext_.get() || object.objectId().temporary) co_return false;
    const store::ObjectId mailboxID = object.objectId();
    auto* store = &modelContext_->store();

    lastDeletionMetrics_ =
        co_await deleteMessagesInBoundedPages(MessageDeletionScope::entireMailbox(), mailboxID, onCommit, false);
    for (;;) {
        auto persisted = co_await blockingPool_.run([store, mailboxID]() -> PersistedMailboxDeletion {
            try {
                auto context = privateContext(*store, "sync-mailbox-delete");
                store::ManagedObject* row = nullptr;
                try {
                    row = &context->existingObject(mailboxID);
                } catch (const store::StoreError&) {
                    return {};
                }
                if (row->entity().name != model::Mailbox::entityName) return {};
                auto ids = messageIDsPage(*context, mailboxID, deletionPageSize + 1);
                if (ids.size() > deletionPageSize) return {true, {}, nullptr};
                // The messages go by the mailbox's delete rule, in SQL and in
                // the same save, without being loaded.
                context->deleteObject(*row);
                auto notice = context->save();
                if (!notice) throw SyncApplyTransactionError(SyncApplyTransactionError::Case::missingDidSaveObjectIDs);
                return {false, std::move(ids), std::move(notice)};
            } catch (...) {
                throw SyncPersistenceFailure("mailbox deletion", std::current_exception());
            }
        });
        if (persisted.shouldRetryAfterPaging) {
            const auto more = co_await deleteMessagesInBoundedPages(MessageDeletionScope::entireMailbox(), mailboxID,
                                                                    onCommit, false);
            lastDeletionMetrics_.usedPrivateContext = true;
            lastDeletionMetrics_.scannedMessageCount += more.scannedMessageCount;
            lastDeletionMetrics_.deletedMessageCount += more.deletedMessageCount;
            lastDeletionMetrics_.committedPageCount += more.committedPageCount;
            lastDeletionMetrics_.maximumFetchedPageSize =
                std::max(lastDeletionMetrics_.maximumFetchedPageSize, more.maximumFetchedPageSize);
            continue;
        }
        if (!persisted.savedChanges) co_return true;
        co_await awaitMergeOfSave(modelContext_, persisted.savedChanges, "mailbox deletion");
        if (const auto count = static_cast<std::int64_t>(persisted.removedMessageIDs.size()); count > 0) {
            if (onCommit) onCommit(persisted.removedMessageIDs);
            lastDeletionMetrics_.usedPrivateContext = true;
            lastDeletionMetrics_.scannedMessageCount += count;
            lastDeletionMetrics_.deletedMessageCount += count;
            ++lastDeletionMetrics_.committedPageCount;
            lastDeletionMetrics_.maximumFetchedPageSize = std::max(lastDeletionMetrics_.maximumFetchedPageSize, count);
        }
        co_return true;
    }
}

} // namespace varek::services
