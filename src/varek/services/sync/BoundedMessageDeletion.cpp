// Large deletions in pages: memory bounded by one page, one save per page
// that removed something, and the view context brought up to date (and the
// listener told) before the next page starts.
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/CancellationError.h"
#include "varek/services/sync/SyncEngine.h"
#include "varek/store/StoreError.h"

namespace varek::services {

using store::FetchRequest;
using store::Predicate;

namespace {

constexpr std::size_t deletionPageSize = 500;

} // namespace

FetchRequest messagePageRequest(const store::ObjectId& mailbox, bool serverBackedOnly,
                                const std::optional<MessageDeletionCursor>& cursor) {
    Predicate predicate = Predicate::relationshipIs("mailbox", mailbox);
    if (serverBackedOnly) predicate = predicate && Predicate::compare("uid", Predicate::Op::greater, std::int64_t(0));
    if (cursor) {
        predicate =
            predicate &&
            (Predicate::compare("uid", Predicate::Op::greater, cursor->uid) ||
             (Predicate::equal("uid", cursor->uid) && Predicate::compare("id", Predicate::Op::greater, cursor->id)));
    }
    FetchRequest request(std::string(model::Message::entityName), predicate, {{"uid", true}, {"id", true}});
    request.limit = deletionPageSize;
    request.batchSize = deletionPageSize;
    return request;
}

namespace {

struct PreparedMessageDeletionPage {
    std::optional<MessageDeletionCursor> nextCursor;
    std::int64_t scannedCount = 0;
    std::vector<store::Uuid> removedMessageIDs;
    bool hasChanges = false;
};

PreparedMessageDeletionPage prepareMessageDeletionPage(store::ObjectContext& context, const store::ObjectId& mailbox,
                                                       const MessageDeletionScope& scope,
                                                       const std::optional<MessageDeletionCursor>& cursor,
                                                       const std::function<void()>& willSaveDeletionPage) {
    context.reset();
    std::optional<model::Mailbox> mailboxRow;
    try {
        auto& row = context.existingObject(mailbox);
        if (row.isDeleted()) return {};
        mailboxRow.emplace(row);
        (void)mailboxRow->path();
    } catch (const store::StoreError&) {
        return {};
    }
    const bool serverBackedOnly = scope.kind != MessageDeletionScope::Kind::entireMailbox;
    const auto rows = context.fetch(messagePageRequest(mailbox, serverBackedOnly, cursor));
    PreparedMessageDeletionPage page;
    page.scannedCount = std::int64_t(rows.size());
    if (rows.empty()) return page;
    std::vector<model::Message> messages;
    for (auto* row : rows)
        messages.emplace_back(*row);
    if (rows.size() == deletionPageSize)
        page.nextCursor = MessageDeletionCursor{messages.back().uid(), messages.back().id()};

    std::unordered_set<store::Uuid> protectedIDs;
    if (scope.kind == MessageDeletionScope::Kind::invalidUIDEpoch) {
        std::vector<store::Value> ids;
        for (const auto& message : messages)
            ids.emplace_back(message.id());
        FetchRequest receipts("MessageMutationReceipt", Predicate::equal("accountID", scope.accountID) &&
                                                            Predicate::equal("statusRaw", std::string("active")) &&
                                                            Predicate::in("messageID", std::move(ids)));
        for (const auto& value : context.fetchValues(receipts, {"messageID"})) {
            if (const auto* id = std::get_if<store::Uuid>(&value.at(0))) protectedIDs.insert(*id);
        }
    }
    for (auto& message : messages) {
        bool remove = true;
        switch (scope.kind) {
        case MessageDeletionScope::Kind::invalidUIDEpoch:
            remove =
                !protectedIDs.contains(message.id()) && !SyncEngine::isPendingMoveIntoMailbox(message, *mailboxRow);
            break;
        case MessageDeletionScope::Kind::fullMembership:
            remove = !scope.remoteUIDs.contains(message.uid()) &&
                     !SyncEngine::shouldKeepMissingMessage(message, *mailboxRow);
            break;
        case MessageDeletionScope::Kind::entireMailbox: break;
        }
        if (!remove) continue;
        page.removedMessageIDs.push_back(message.id());
        context.deleteObject(message.object());
    }
    page.hasChanges = context.hasChanges();
    if (page.hasChanges && willSaveDeletionPage) willSaveDeletionPage();
    return page;
}

} // namespace

bool SyncEngine::exceedsMissingMessageLimit(store::ObjectContext& context, const store::ObjectId& mailbox,
                                            const std::unordered_set<std::int64_t>& remoteUIDs) {
    std::optional<MessageDeletionCursor> cursor;
    std::int64_t missing = 0;
    for (;;) {
        const auto rows = context.fetchValues(messagePageRequest(mailbox, true, cursor), {"id", "uid"});
        for (const auto& row : rows) {
            const auto* uid = std::get_if<std::int64_t>(&row.at(1));
            if (uid && !remoteUIDs.contains(*uid) && ++missing > deletionThreshold) return true;
        }
        if (rows.size() < deletionPageSize) return false;
        const auto* id = std::get_if<store::Uuid>(&rows.back().at(0));
        const auto* uid = std::get_if<std::int64_t>(&rows.back().at(1));
        if (!id || !uid) return false;
        cursor = MessageDeletionCursor{*uid, *id};
    }
}

asio::awaitable<MailboxDeletionMetrics> SyncEngine::deleteMessagesInBoundedPages(MessageDeletionScope scope,
                                                                                 store::ObjectId mailbox,
                                                                                 CommitCallback onCommit,
                                                                                 bool guardViewContext) {
    auto context = modelContext_->store().newContext(store::ContextOptions(
        "sync-deletion-page", std::nullopt, store::MergePolicy::error, false, store::WriteOrigin::received));
    const auto shared = std::make_shared<const MessageDeletionScope>(std::move(scope));
    const auto willSaveDeletionPage = applyTestHooks_.willSaveDeletionPage;
    MailboxDeletionMetrics metrics{true, 0, 0, 0, 0};
    std::optional<MessageDeletionCursor> cursor;
    const auto failure = [](std::exception_ptr error) -> std::exception_ptr {
        try {
            std::rethrow_exception(error);
        } catch (const foundation::CancellationError&) {
            return error;
        } catch (const MailboxSyncApplyDeferralError&) {
            return error;
        } catch (...) {
            return std::make_exception_ptr(SyncPersistenceFailure("bounded message deletion", error));
        }
    };

    for (;;) {
        co_await foundation::throwIfCancelled();
        if (guardViewContext && modelContext_->hasChanges()) throw MailboxSyncApplyDeferralError();
        PreparedMessageDeletionPage page;
        std::exception_ptr error;
        try {
            auto prepare = blockingPool_.run([context, mailbox, shared, cursor, willSaveDeletionPage] {
                return prepareMessageDeletionPage(*context, mailbox, *shared, cursor, willSaveDeletionPage);
            });
            page = co_await std::move(prepare);
        } catch (...) {
            error = failure(std::current_exception());
        }
        if (error) std::rethrow_exception(error);

        std::shared_ptr<const store::SaveNotice> notice;
        if (page.hasChanges) {
            // Deleting rows under the user's unsaved edits would drop them.
            if (guardViewContext && modelContext_->hasChanges()) {
                context->reset();
                throw MailboxSyncApplyDeferralError();
            }
            try {
                auto save = blockingPool_.run([context] {
                    auto saved = context->save();
                    if (!saved) {
                        throw SyncApplyTransactionError(SyncApplyTransactionError::Case::missingDidSaveObjectIDs);
                    }
                    return saved;
                });
                notice = co_await std::move(save);
            } catch (...) {
                error = failure(std::current_exception());
            }
            if (error) std::rethrow_exception(error);
        }

        metrics.scannedMessageCount += page.scannedCount;
        metrics.maximumFetchedPageSize = std::max(metrics.maximumFetchedPageSize, page.scannedCount);
        cursor = page.nextCursor;
        if (notice) {
            co_await awaitMergeOfSave(modelContext_, notice, "bounded message deletion");
            metrics.deletedMessageCount += std::int64_t(page.removedMessageIDs.size());
            metrics.committedPageCount += 1;
            if (onCommit && !page.removedMessageIDs.empty()) onCommit(page.removedMessageIDs);
        }
        if (!cursor) co_return metrics;
        // Lets the interface run between pages of a long deletion.
        const auto executor = co_await asio::this_coro::executor;
        co_await asio::post(executor, asio::use_awaitable);
    }
}

std::optional<MessageDeletionScope> SyncEngine::runDeletionPreflight(const store::ObjectId& mailbox,
                                                                     const MailboxSyncPayload& payload) {
    auto context = modelContext_->store().newContext(store::ContextOptions("sync-deletion-preflight"));
    std::optional<model::Mailbox> row;
    try {
        auto& object = context->existingObject(mailbox);
        if (object.isDeleted()) return std::nullopt;
        row = model::Mailbox(object);
        (void)row->path();
    } catch (const store::StoreError&) {
        return std::nullopt;
    }
    const auto finish = [&](MessageDeletionScope scope) {
        if (applyTestHooks_.willFinishDeletionPreflight) applyTestHooks_.willFinishDeletionPreflight();
        return std::optional<MessageDeletionScope>(std::move(scope));
    };
    const auto stored = row->uidValidity();
    const auto server = payload.status.uidValidity;
    if (stored && server && *stored != std::int64_t(*server)) {
        FetchRequest serverBacked(std::string(model::Message::entityName),
                                  Predicate::relationshipIs("mailbox", mailbox) &&
                                      Predicate::compare("uid", Predicate::Op::greater, std::int64_t(0)));
        if (context->count(serverBacked) > deletionThreshold) {
            return finish(MessageDeletionScope::invalidUIDEpoch(payload.accountId));
        }
        return std::nullopt;
    }
    if (payload.isPartial) return std::nullopt;
    std::unordered_set<std::int64_t> remoteUIDs;
    for (const auto& header : payload.headers) {
        if (!header.flags.contains(IMAPMessageFlags::deleted)) remoteUIDs.insert(header.uid);
    }
    if (exceedsMissingMessageLimit(*context, mailbox, remoteUIDs)) {
        return finish(MessageDeletionScope::fullMembership(std::move(remoteUIDs)));
    }
    return std::nullopt;
}

} // namespace varek::services
