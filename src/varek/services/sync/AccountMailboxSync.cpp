// The message phase of an account sync: up to maxConcurrentMailboxSyncs
// mailboxes are fetched at once, each over a transient connection of its
// own that is closed on every path, and the fetched payloads are then
// applied one at a time in path order, so two mailboxes of one account
// never write to the store together. A mailbox's own failure is recorded by
// path and the others go on; a failure of the account stops the sync.
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/Task.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/entities/MailboxType.h"
#include "varek/services/sync/SyncEngine.h"

#include <boost/asio/experimental/concurrent_channel.hpp>

namespace varek::services {

namespace {

using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t)>;
using FetchResults = std::vector<std::optional<MailboxSyncFetchResult>>;

// Closes a connection even when the task that owns it was cancelled: the
// server must not keep a session nobody holds.
asio::awaitable<void> closeConnection(std::shared_ptr<MailboxSyncServicing> connection) {
    co_await asio::this_coro::reset_cancellation_state();
    try {
        co_await connection->disconnect();
    } catch (...) {}
}

asio::awaitable<void> runChild(SyncEngine* engine, std::size_t index, MailboxSyncTarget target, MailboxSyncMode mode,
                               model::EmailAccountSnapshot account, SyncCheckpoint checkpoint,
                               std::shared_ptr<FetchResults> results, std::shared_ptr<DoneChannel> done) {
    (*results)[index] = co_await engine->fetchPayloadOnTransientConnection(std::move(target), mode, std::move(account),
                                                                           std::move(checkpoint));
    done->try_send(boost::system::error_code(), index);
}

} // namespace

MailboxSyncMode SyncEngine::mailboxSyncMode(const model::Mailbox& mailbox, SyncMode mode) {
    if (mode == SyncMode::full || !mailbox.uidValidity()) return MailboxSyncMode::full();
    const auto backfill = mailbox.backfillUpperUID();
    if (!backfill || *backfill != 0) return MailboxSyncMode::full();
    if (model::mailboxTypeFromRawValue(mailbox.specialUseRaw()) == model::MailboxType::inbox)
        return MailboxSyncMode::recent(200);
    const auto next = mailbox.uidNext();
    if (!next || *next < 2) return MailboxSyncMode::recent(100);
    return MailboxSyncMode::delta(static_cast<std::uint32_t>(*next));
}

asio::awaitable<MailboxSyncFetchResult>
SyncEngine::fetchPayloadOnTransientConnection(MailboxSyncTarget target, MailboxSyncMode mode,
                                              model::EmailAccountSnapshot account, SyncCheckpoint checkpoint) {
    const std::string path = target.mailboxPath;
    std::shared_ptr<MailboxSyncServicing> connection;
    try {
        co_await checkpoint();
        connection = co_await connectionPool_->transientConnection(std::move(account));
    } catch (...) {
        co_return MailboxSyncFailure(path, foundation::describeError(std::current_exception()));
    }
    std::exception_ptr failure;
    std::optional<MailboxSyncPayload> payload;
    try {
        co_await checkpoint();
        payload = co_await fetchMailboxPayload(std::move(target), mode, connection, checkpoint);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await closeConnection(connection);
    if (failure) co_return MailboxSyncFailure(path, foundation::describeError(failure));
    co_return std::move(*payload);
}

asio::awaitable<std::vector<MailboxSyncApplyResult>>
SyncEngine::syncMailboxTargets(std::vector<std::pair<MailboxSyncTarget, MailboxSyncMode>> work,
                               model::EmailAccountSnapshot account, store::ObjectId accountObject,
                               std::map<std::string, std::string>& failures) {
    const auto executor = co_await asio::this_coro::executor;
    // The children's guard runs where the engine runs, whatever executor
    // the child is on at that moment.
    SyncCheckpoint checkpoint = [this, executor, accountObject]() {
        return foundation::runOn(executor, ensureSyncAllowed(accountObject));
    };

    auto results = std::make_shared<FetchResults>(work.size());
    auto done = std::make_shared<DoneChannel>(executor, std::max<std::size_t>(work.size(), 1));
    std::vector<foundation::Task<void>> children;
    std::size_t next = 0;
    std::size_t running = 0;
    auto startNext = [&] {
        children.push_back(foundation::spawnTask(
            executor, runChild(this, next, work[next].first, work[next].second, account, checkpoint, results, done)));
        ++next;
        ++running;
    };
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxConcurrentMailboxSyncs_, 1));
    while (next < work.size() && running < limit)
        startNext();

    std::map<std::string, MailboxSyncPayload> payloads;
    bool stopped = false;
    try {
        while (running > 0) {
            const std::size_t index = co_await done->async_receive(asio::use_awaitable);
            --running;
            auto& result = *(*results)[index];
            if (auto* payload = std::get_if<MailboxSyncPayload>(&result)) {
                auto path = payload->mailboxPath;
                payloads.insert_or_assign(std::move(path), std::move(*payload));
            } else {
                const auto& failure = std::get<MailboxSyncFailure>(result);
                failures[failure.mailboxPath] = failure.errorDescription;
            }
            if (next < work.size()) startNext();
        }
    } catch (...) {
        stopped = true;
    }
    if (stopped) {
        // The children end by themselves once cancelled, closing their
        // connections; nothing fetched is applied.
        for (auto& child : children)
            child.cancel();
        throw foundation::CancellationError();
    }

    co_await ensureSyncAllowed(accountObject);
    std::vector<MailboxSyncApplyResult> applied;
    for (const auto& [target, mode] : work) {
        auto found = payloads.find(target.mailboxPath);
        if (found == payloads.end()) continue;
        try {
            if (auto result = co_await applyMailboxSyncPayload(std::move(found->second)))
                applied.push_back(std::move(*result));
        } catch (const MailboxSyncApplyDeferralError& error) {
            failures[target.mailboxPath] = error.what();
        } catch (const SyncPersistenceFailure& error) {
            failures[target.mailboxPath] = error.what();
        }
    }
    co_return applied;
}

} // namespace varek::services
