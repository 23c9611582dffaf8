#include "varek/services/search/MailSearchRemoteWork.h"

#include "varek/foundation/CancellationError.h"
#include "varek/services/imap/IMAPIdleSteps.h"
#include "varek/foundation/Task.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace varek::services {

namespace {

// The failure the target ends with, or CancellationError.
MailSearchFailure failureOf(const MailSearchTarget& target, const std::exception_ptr& error) {
    if (IMAPIdleSteps::isCancellation(error)) throw foundation::CancellationError();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& known) {
        return MailSearchFailure::make(target, known);
    } catch (...) {
        return MailSearchFailure::make(target, std::runtime_error("The server request failed."));
    }
}

} // namespace

asio::awaitable<RemoteWorkOutcome>
MailSearchRemoteWaves::performRemoteWork(RemoteWorkItem item, std::int64_t uidPageSize, MailSearchRequest request,
                                         std::shared_ptr<MailSearchServerProviding> provider) {
    RemoteWorkOutcome outcome;
    outcome.ordinal = item.ordinal;
    outcome.accountIndex = item.accountIndex;
    outcome.targetIndex = item.targetIndex;
    outcome.nextOffset = item.offset;
    outcome.didRequestIndex = !item.index.has_value();
    outcome.isComplete = true;

    std::optional<MailSearchServerIndex> index = item.index;
    if (!index) {
        std::exception_ptr error;
        try {
            auto fetched = co_await provider->fetchSearchServerIndex(request.query, request.scope, item.target);
            co_await foundation::throwIfCancelled();
            std::sort(fetched.uids.begin(), fetched.uids.end(), std::greater<>());
            fetched.uids.erase(std::unique(fetched.uids.begin(), fetched.uids.end()), fetched.uids.end());
            index = std::move(fetched);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            outcome.failure = failureOf(item.target, error);
            co_return outcome;
        }
    }
    outcome.index = index;
    const auto count = static_cast<std::int64_t>(index->uids.size());
    if (item.offset >= count) co_return outcome;

    const std::int64_t end = std::min(count, item.offset + uidPageSize);
    std::vector<std::uint32_t> page(index->uids.begin() + item.offset, index->uids.begin() + end);
    const std::unordered_set<std::uint32_t> asked(page.begin(), page.end());
    outcome.didRequestPage = true;
    std::vector<MailSearchServerHit> hits;
    std::exception_ptr error;
    try {
        hits = co_await provider->fetchSearchHeaderPage(std::move(page), index->uidValidity, item.target);
        co_await foundation::throwIfCancelled();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        outcome.requestedUIDCount = uidPageSize;
        outcome.failure = failureOf(item.target, error);
        co_return outcome;
    }
    outcome.requestedUIDCount = end - item.offset;
    outcome.nextOffset = end;
    outcome.isComplete = end >= count;
    for (auto& hit : hits) {
        const auto& key = hit.key;
        if (key.accountID == item.target.accountID && key.mailboxID == item.target.mailboxID &&
            key.uidValidity == index->uidValidity && asked.contains(key.uid))
            outcome.hits.push_back(std::move(hit));
    }
    co_return outcome;
}

asio::awaitable<std::vector<RemoteWorkOutcome>>
MailSearchRemoteWaves::runRemoteWave(std::vector<RemoteWorkItem> items, std::int64_t uidPageSize,
                                     MailSearchRequest request, MailSearchMetrics& metrics) {
    metrics.maximumConcurrentTargetRequestCount =
        std::max(metrics.maximumConcurrentTargetRequestCount, static_cast<std::int64_t>(items.size()));
    const auto executor = co_await asio::this_coro::executor;
    std::vector<foundation::Task<RemoteWorkOutcome>> children;
    children.reserve(items.size());
    for (auto& item : items)
        children.push_back(foundation::spawnTask(executor, performRemoteWork(item, uidPageSize, request, provider_)));

    std::vector<std::optional<RemoteWorkOutcome>> slots(items.size());
    bool stopped = false;
    for (auto& child : children) {
        try {
            auto outcome = co_await child.join();
            const auto ordinal = static_cast<std::size_t>(outcome.ordinal);
            if (ordinal < slots.size()) slots[ordinal] = std::move(outcome);
        } catch (...) {
            stopped = true;
            break;
        }
    }
    if (stopped) {
        for (auto& child : children)
            child.cancel();
        // A cancelled waiter would not wait at all; the children must have
        // ended before the wave reports its end.
        co_await asio::this_coro::throw_if_cancelled(false);
        for (auto& child : children) {
            try {
                co_await child.join();
            } catch (...) {
                // Each child ends by itself once cancelled.
            }
        }
        throw foundation::CancellationError();
    }

    std::vector<RemoteWorkOutcome> outcomes;
    for (auto& slot : slots) {
        if (!slot) continue;
        metrics.serverIndexRequestCount += slot->didRequestIndex ? 1 : 0;
        metrics.serverPageRequestCount += slot->didRequestPage ? 1 : 0;
        outcomes.push_back(std::move(*slot));
    }
    co_return outcomes;
}

} // namespace varek::services
