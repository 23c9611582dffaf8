// Server deletions the header windows cannot see: the server's whole UID
// set against the stored rows, page by page; and the per-mailbox record of
// a failed sync.
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/Log.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/services/sync/SyncEngine.h"
#include "varek/store/StoreError.h"

namespace varek::services {

void SyncEngine::recordMailboxSyncError(const store::Uuid& accountId, const std::string& mailboxPath,
                                        const std::string& message) {
    try {
        auto mailbox = findSyncedMailbox(*modelContext_, accountId, mailboxPath);
        if (!mailbox) return;
        mailbox->setLastSyncError(message);
        mailbox->setLastSyncErrorAt(store::now());
    } catch (const std::exception& error) {
        logger_->error("Could not record mailbox sync error: {}", error.what());
    }
}

asio::awaitable<std::optional<MailboxSyncApplyResult>>
SyncEngine::reconcileServerDeletions(model::Mailbox mailbox, std::shared_ptr<MailboxSyncServicing> service) {
    const auto account = mailbox.account();
    if (!account) co_return std::nullopt;
    const store::ObjectId accountObject = account->object().objectId();
    co_await ensureSyncAllowed(accountObject);
    const auto path = IMAPMailboxAddress::of(mailbox);
    const IMAPMailboxInfo status = co_await service->selectMailbox(path);
    co_await ensureSyncAllowed(accountObject);
    const std::set<std::uint32_t> serverUIDs = co_await service->searchAllUIDs(path);
    co_await ensureSyncAllowed(accountObject);

    const auto stored = mailbox.uidValidity();
    if (stored && status.uidValidity && *stored != std::int64_t(*status.uidValidity)) {
        auto full = syncMailbox(mailbox, service, MailboxSyncMode::full());
        co_return co_await std::move(full);
    }

    lastDeletionMetrics_ = {};
    const bool dirtyAtStart = modelContext_->hasChanges();
    const store::ObjectId mailboxObject = mailbox.object().objectId();
    auto remoteUIDs = std::make_shared<std::unordered_set<std::int64_t>>(serverUIDs.begin(), serverUIDs.end());
    std::vector<store::Uuid> removed;

    bool bounded = false;
    if (!mailboxObject.temporary) {
        auto preflight = blockingPool_.run([this, mailboxObject, remoteUIDs] {
            auto context =
                modelContext_->store().newContext(store::ContextOptions("sync-membership-deletion-preflight"));
            try {
                auto& row = context->existingObject(mailboxObject);
                if (row.isDeleted()) return false;
            } catch (const store::StoreError&) {
                return false;
            }
            if (!exceedsMissingMessageLimit(*context, mailboxObject, *remoteUIDs)) return false;
            if (applyTestHooks_.willFinishDeletionPreflight) applyTestHooks_.willFinishDeletionPreflight();
            return true;
        });
        bounded = co_await std::move(preflight);
    }
    if (bounded) {
        if (dirtyAtStart || modelContext_->hasChanges()) throw MailboxSyncApplyDeferralError();
        auto deletion = deleteMessagesInBoundedPages(MessageDeletionScope::fullMembership(*remoteUIDs), mailboxObject,
                                                     didCommitMessageDeletions_, true);
        lastDeletionMetrics_ = co_await std::move(deletion);
        if (modelContext_->hasChanges()) throw MailboxSyncApplyDeferralError();
    } else {
        std::optional<MessageDeletionCursor> cursor;
        for (;;) {
            const auto rows = modelContext_->fetch(messagePageRequest(mailboxObject, true, cursor));
            if (rows.empty()) break;
            std::vector<model::Message> page;
            for (auto* row : rows)
                page.emplace_back(*row);
            cursor = MessageDeletionCursor{page.back().uid(), page.back().id()};
            for (const auto& message : page) {
                const auto uid = message.uid();
                if (uid < 1 || uid > 0xFFFF'FFFFll || remoteUIDs->contains(uid) ||
                    shouldKeepMissingMessage(message, mailbox)) {
                    continue;
                }
                removed.push_back(message.id());
                modelContext_->deleteObject(message.object());
            }
            const auto executor = co_await asio::this_coro::executor;
            co_await asio::post(executor, asio::use_awaitable);
            if (rows.size() < 500) break;
        }
    }

    const auto widened = [](std::optional<std::uint32_t> value) -> std::optional<std::int64_t> {
        if (!value) return std::nullopt;
        return std::int64_t(*value);
    };
    mailbox.setUidValidity(widened(status.uidValidity));
    mailbox.setUidNext(widened(status.uidNext));
    mailbox.setMessageCount(status.messageCount);
    mailbox.setUnreadCount(status.unreadCount);
    mailbox.setLastSyncError(std::nullopt);
    mailbox.setLastSyncErrorAt(std::nullopt);
    mailbox.setLastSyncDate(store::now());
    co_return MailboxSyncApplyResult{
        mailbox, {}, {}, std::move(removed), MailboxSyncPersistenceDisposition::contextPending};
}

} // namespace varek::services
