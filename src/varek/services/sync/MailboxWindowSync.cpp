// A large mailbox brought up to date window by window over one selection.
// Selecting again for every window would also count the unread messages
// again, which costs the server a pass over the whole mailbox each time; one
// selection serves the run, and what arrives meanwhile is the next run's.
#include "varek/services/sync/MailboxWindowSync.h"

#include "varek/foundation/Task.h"

namespace varek::services {

namespace {

using Clock = std::chrono::steady_clock;

// The window after `payload`, or none when the run is over.
std::optional<MailboxSyncTarget> nextWindowTarget(const MailboxSyncTarget& target, const MailboxSyncPayload& payload,
                                                  const IMAPMailboxInfo& status) {
    const bool delta = std::holds_alternative<MailboxSyncMode::Delta>(payload.mode.value());
    if (!delta || !payload.nextIncrementalUID || !status.uidNext) return std::nullopt;
    if (*payload.nextIncrementalUID >= *status.uidNext) return std::nullopt;
    auto next = target;
    next.knownUIDValidity = status.uidValidity;
    next.knownUIDNext = payload.nextIncrementalUID;
    next.backfillUpperUID = payload.nextBackfillUpperUID;
    return next;
}

MailboxSyncMode windowMode(const MailboxSyncTarget& target) {
    return MailboxSyncMode::delta(std::max<std::uint32_t>(target.knownUIDNext.value_or(1), 1));
}

} // namespace

asio::awaitable<MailboxWindowSyncResult> syncMailboxInWindows(SyncEngine& engine, model::Mailbox mailbox,
                                                              std::shared_ptr<MailboxSyncServicing> service) {
    MailboxWindowSyncResult result;
    const auto account = mailbox.account();
    if (!account) co_return result;
    const store::ObjectId accountObject = account->object().objectId();
    co_await engine.ensureSyncAllowed(accountObject);
    SyncCheckpoint checkpoint = [&engine, accountObject] { return engine.ensureSyncAllowed(accountObject); };
    auto target = MailboxSyncTarget::fromMailbox(mailbox, account->id());
    const auto status = co_await service->selectMailbox(target.address());
    const auto executor = co_await asio::this_coro::executor;
    const auto fetch = [&](const MailboxSyncTarget& window) {
        return foundation::spawnTask(
            executor, fetchSelectedMailboxPayload(window, windowMode(window), status, service, checkpoint));
    };

    std::optional<foundation::Task<MailboxSyncPayload>> pending = fetch(target);
    std::exception_ptr failure;
    try {
        while (pending) {
            const auto waitStart = Clock::now();
            auto payload = co_await pending->join();
            pending.reset();
            result.fetchWait += Clock::now() - waitStart;
            const auto next = nextWindowTarget(target, payload, status);
            if (next) {
                pending = fetch(*next);
                target = *next;
            }
            const auto applyStart = Clock::now();
            auto applied = co_await engine.applyMailboxSyncPayload(std::move(payload));
            result.applying += Clock::now() - applyStart;
            if (!applied) break;
            ++result.windowCount;
            result.newMessageCount += std::int64_t(applied->newMessages.size());
            co_await engine.ensureSyncAllowed(accountObject);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (pending) {
        // The window fetched ahead is not applied; its task ends before
        // the connection it uses is handed back.
        pending->cancel();
        try {
            co_await pending->join();
        } catch (...) {}
    }
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

} // namespace varek::services
