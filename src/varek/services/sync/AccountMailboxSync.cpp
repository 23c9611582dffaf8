// The message phase of an account sync: up to maxConcurrentMailboxSyncs
// mailboxes are fetched at once. The INBOX goes first, over the connection
// the mailbox list was read on, so the page the user waits for needs no
// sign-in of its own; every other mailbox has a transient connection of its
// own that is closed on every path. The fetched payloads are applied one at
// a time in path order, each as soon as it and every mailbox before it are
// fetched, so two mailboxes of one account never write to the store
// together. A mailbox's own failure is recorded by path and the others go
// on; a failure of the account stops the sync and applies nothing more.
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
// server must not keep a session nobody holds. The caller clears the
// cancellation first: a cancelled stack throws at the co_await that would
// enter this.
asio::awaitable<void> closeConnection(std::shared_ptr<MailboxSyncServicing> connection) {
    try {
        co_await connection->disconnect();
    } catch (...) {}
}

// Tells the parent that a child is over, on every way out. A child
// cancelled before or between its awaits ends by an exception (asio throws
// at the next co_await of a cancelled stack), and a child's frame can end
// without finishing, destroyed with the network's queued work on the way
// out of the application: the parent, whose wait sits in the channel that
// its own frame owns, would then wait for good and hold the channel, and
// itself, past the end of the process. The parent only counts the ends, so
// an unfinished child ends without an error: one would be thrown out of the
// parent's wait in place of the failure that stopped the sync.
class ChildEnd {
public:
    ChildEnd(std::shared_ptr<DoneChannel> done, std::size_t index) : done_(std::move(done)), index_(index) {}
    ~ChildEnd() {
        if (done_) done_->try_send(boost::system::error_code(), index_);
    }
    ChildEnd(ChildEnd&&) noexcept = default;
    ChildEnd& operator=(ChildEnd&&) = delete;

private:
    std::shared_ptr<DoneChannel> done_;
    std::size_t index_;
};

// `signedIn` set: the fetch borrows the account's connection, else it opens
// a transient one. `end` is a parameter so that it lives in the frame from
// the start: a frame dropped before it first ran tells the parent too.
asio::awaitable<void> runChild(SyncEngine* engine, std::size_t index, MailboxSyncTarget target, MailboxSyncMode mode,
                               model::EmailAccountSnapshot account, std::shared_ptr<MailboxSyncServicing> signedIn,
                               SyncCheckpoint checkpoint, std::shared_ptr<FetchResults> results, [[maybe_unused]] ChildEnd end) {
    if (signedIn) {
        (*results)[index] = co_await SyncEngine::fetchPayloadOnSignedInConnection(std::move(target), mode,
                                                                                  std::move(signedIn), checkpoint);
    } else {
        (*results)[index] = co_await engine->fetchPayloadOnTransientConnection(
            std::move(target), mode, std::move(account), std::move(checkpoint));
    }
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
    co_await asio::this_coro::reset_cancellation_state();
    co_await closeConnection(connection);
    if (failure) co_return MailboxSyncFailure(path, foundation::describeError(failure));
    co_return std::move(*payload);
}

asio::awaitable<MailboxSyncFetchResult>
SyncEngine::fetchPayloadOnSignedInConnection(MailboxSyncTarget target, MailboxSyncMode mode,
                                             std::shared_ptr<MailboxSyncServicing> connection,
                                             SyncCheckpoint checkpoint) {
    const std::string path = target.mailboxPath;
    try {
        co_await checkpoint();
        co_return co_await fetchMailboxPayload(std::move(target), mode, std::move(connection), checkpoint);
    } catch (...) {
        co_return MailboxSyncFailure(path, foundation::describeError(std::current_exception()));
    }
}

asio::awaitable<std::vector<MailboxSyncApplyResult>>
SyncEngine::syncMailboxTargets(std::vector<std::pair<MailboxSyncTarget, MailboxSyncMode>> work,
                               model::EmailAccountSnapshot account, store::ObjectId accountObject,
                               std::shared_ptr<MailboxSyncServicing> signedIn,
                               std::optional<std::size_t> signedInTarget, std::map<std::string, std::string>& failures) {
    const auto executor = co_await asio::this_coro::executor;
    // The children's guard runs where the engine runs, whatever executor
    // the child is on at that moment.
    SyncCheckpoint checkpoint = [this, executor, accountObject]() {
        return foundation::runOn(executor, ensureSyncAllowed(accountObject));
    };
    if (!signedIn) signedInTarget.reset();

    // The borrowed connection's mailbox starts first, then the rest in path
    // order.
    std::vector<std::size_t> startOrder;
    if (signedInTarget) startOrder.push_back(*signedInTarget);
    for (std::size_t index = 0; index < work.size(); ++index)
        if (index != signedInTarget) startOrder.push_back(index);

    auto results = std::make_shared<FetchResults>(work.size());
    auto done = std::make_shared<DoneChannel>(executor, std::max<std::size_t>(work.size(), 1));
    std::vector<foundation::Task<void>> children;
    std::size_t started = 0;
    std::size_t running = 0;
    auto startNext = [&] {
        const auto index = startOrder[started++];
        auto connection = index == signedInTarget ? signedIn : nullptr;
        children.push_back(foundation::spawnTask(executor, runChild(this, index, work[index].first, work[index].second,
                                                                    account, std::move(connection), checkpoint,
                                                                    results, ChildEnd(done, index))));
        ++running;
    };
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxConcurrentMailboxSyncs_, 1));
    while (started < work.size() && running < limit)
        startNext();

    std::vector<MailboxSyncApplyResult> applied;
    std::size_t nextApply = 0;
    std::exception_ptr failure;
    bool waitStopped = false;
    try {
        while (nextApply < work.size()) {
            if (!(*results)[nextApply]) {
                waitStopped = true;
                co_await done->async_receive(asio::use_awaitable);
                waitStopped = false;
                --running;
                if (started < work.size()) startNext();
                continue;
            }
            auto& result = *(*results)[nextApply];
            const auto path = work[nextApply].first.mailboxPath;
            ++nextApply;
            if (const auto* fetchFailure = std::get_if<MailboxSyncFailure>(&result)) {
                failures[fetchFailure->mailboxPath] = fetchFailure->errorDescription;
                continue;
            }
            co_await ensureSyncAllowed(accountObject);
            try {
                if (auto outcome = co_await applyMailboxSyncPayload(std::move(std::get<MailboxSyncPayload>(result))))
                    applied.push_back(std::move(*outcome));
            } catch (const MailboxSyncApplyDeferralError& error) {
                failures[path] = error.what();
            } catch (const SyncPersistenceFailure& error) {
                failures[path] = error.what();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The children end by themselves once cancelled, closing their
        // transient connections; nothing more is applied.
        for (auto& child : children)
            child.cancel();
        if (waitStopped) throw foundation::CancellationError();
        // A sync stopped by the account's state, not by its own
        // cancellation, returns once every connection it opened is closed.
        while (running > 0) {
            co_await done->async_receive(asio::use_awaitable);
            --running;
        }
        std::rethrow_exception(failure);
    }
    co_return applied;
}

} // namespace varek::services
