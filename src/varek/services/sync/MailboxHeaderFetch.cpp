// The header fetch stage: select, decide the effective mode, fetch at most
// three pages, and work out the bounds the apply stage stores.
#include "varek/services/imap/IMAPMutationTypes.h"
#include "varek/services/sync/MailboxWindowSync.h"

#include <algorithm>
#include <unordered_map>

namespace varek::services {

namespace {

struct FetchState {
    std::vector<IMAPMessageHeader> headers;
    std::vector<UIDRange> ranges;
    std::int64_t byteTotal = 0;
};

void recordFetchedPage(FetchState& state, std::vector<IMAPMessageHeader> page, std::optional<UIDRange> requestedRange) {
    page = trimmedToByteBudget(std::move(page), state.byteTotal);
    if (requestedRange) {
        state.ranges.push_back(*requestedRange);
    } else if (!page.empty()) {
        const auto [low, high] =
            std::minmax_element(page.begin(), page.end(), [](const auto& a, const auto& b) { return a.uid < b.uid; });
        state.ranges.push_back({low->uid, high->uid});
    }
    for (auto& header : page)
        state.headers.push_back(std::move(header));
}

// A window of at most 500 UIDs from `lower` up to `uidNext - 1`; the caller
// ensures lower < uidNext. Kept in 64 bits so no sum wraps.
std::uint32_t windowUpper(std::uint32_t lower, std::uint32_t uidNext) {
    const std::uint64_t span = std::min<std::uint64_t>(std::uint64_t(uidNext) - 1 - lower, SyncEngine::windowSpan);
    return static_cast<std::uint32_t>(lower + span);
}

} // namespace

std::vector<IMAPMessageHeader> SyncEngine::uniqueHeadersByUID(std::vector<IMAPMessageHeader> headers) {
    std::vector<IMAPMessageHeader> kept;
    std::unordered_map<std::uint32_t, std::size_t> positions;
    kept.reserve(headers.size());
    for (auto& header : headers) {
        const auto [at, inserted] = positions.emplace(header.uid, kept.size());
        if (inserted) {
            kept.push_back(std::move(header));
        } else if (!kept[at->second].identityHeadersNeedReview) {
            kept[at->second] = std::move(header);
        }
    }
    sortByUID(kept);
    return kept;
}

asio::awaitable<MailboxSyncPayload> SyncEngine::fetchMailboxPayload(MailboxSyncTarget target, MailboxSyncMode mode,
                                                                    std::shared_ptr<MailboxSyncServicing> service,
                                                                    SyncCheckpoint checkpoint) {
    co_await checkpoint();
    auto status = co_await service->selectMailbox(target.address());
    co_return co_await fetchSelectedMailboxPayload(std::move(target), mode, std::move(status), std::move(service),
                                                   std::move(checkpoint));
}

asio::awaitable<MailboxSyncPayload> fetchSelectedMailboxPayload(MailboxSyncTarget target, MailboxSyncMode mode,
                                                                IMAPMailboxInfo status,
                                                                std::shared_ptr<MailboxSyncServicing> service,
                                                                SyncCheckpoint checkpoint) {
    constexpr auto pageSize = SyncEngine::pageSize;
    constexpr auto windowSpan = SyncEngine::windowSpan;
    const auto serverValidity = status.uidValidity;
    const bool validityMatches =
        target.knownUIDValidity && serverValidity && *target.knownUIDValidity == *serverValidity;
    const bool validityChanged =
        target.knownUIDValidity && serverValidity && *target.knownUIDValidity != *serverValidity;
    const MailboxSyncMode effective = validityChanged ? MailboxSyncMode::full() : mode;

    FetchState state;
    std::optional<std::uint32_t> nextIncremental;
    std::optional<std::uint32_t> nextBackfill = target.backfillUpperUID;
    bool isPartial = true;
    const auto path = target.address();
    const auto uidNext = status.uidNext;
    const auto knownNext = target.knownUIDNext;

    co_await checkpoint();
    if (const auto* recent = std::get_if<MailboxSyncMode::Recent>(&effective.value())) {
        const std::int64_t limit = std::clamp<std::int64_t>(recent->limit, 0, pageSize);
        auto page = co_await service->fetchRecentHeaders(path, status, limit);
        recordFetchedPage(state, std::move(page), std::nullopt);
        co_await checkpoint();
        if (knownNext && uidNext && *knownNext < *uidNext) {
            nextIncremental = knownNext;
        } else {
            nextIncremental = uidNext ? uidNext : knownNext;
        }
    } else if (const auto* delta = std::get_if<MailboxSyncMode::Delta>(&effective.value())) {
        const std::uint32_t lower = std::max<std::uint32_t>(delta->fromUID, 1);
        if (!uidNext) {
            nextIncremental = knownNext;
        } else if (lower >= *uidNext) {
            nextIncremental = uidNext;
        } else {
            const std::uint32_t upper = windowUpper(lower, *uidNext);
            auto page = co_await service->fetchHeadersInUIDRange(path, lower, upper);
            recordFetchedPage(state, std::move(page), UIDRange{lower, upper});
            co_await checkpoint();
            nextIncremental = upper + 1;
        }
    } else if (const auto* one = std::get_if<MailboxSyncMode::Uid>(&effective.value())) {
        if (one->uid != 0) {
            auto page = co_await service->fetchHeadersInUIDRange(path, one->uid, one->uid);
            recordFetchedPage(state, std::move(page), UIDRange{one->uid, one->uid});
            co_await checkpoint();
        }
        nextIncremental = knownNext ? knownNext : uidNext;
    } else {
        auto firstPage = co_await service->fetchRecentHeaders(path, status, pageSize);
        const std::size_t firstCount = firstPage.size();
        std::optional<std::uint32_t> smallestFirstUID;
        for (const auto& header : firstPage) {
            if (!smallestFirstUID || header.uid < *smallestFirstUID) smallestFirstUID = header.uid;
        }
        recordFetchedPage(state, std::move(firstPage), std::nullopt);
        co_await checkpoint();

        if (validityMatches && uidNext && knownNext && *knownNext < *uidNext) {
            const std::uint32_t lower = std::max<std::uint32_t>(*knownNext, 1);
            const std::uint32_t upper = windowUpper(lower, *uidNext);
            auto page = co_await service->fetchHeadersInUIDRange(path, lower, upper);
            recordFetchedPage(state, std::move(page), UIDRange{lower, upper});
            co_await checkpoint();
            nextIncremental = upper + 1;
        } else {
            nextIncremental = uidNext ? uidNext : knownNext;
        }

        if (status.messageCount <= static_cast<std::int64_t>(pageSize) &&
            static_cast<std::int64_t>(firstCount) == status.messageCount) {
            nextBackfill = 0;
            isPartial = false;
        } else if (target.backfillUpperUID && *target.backfillUpperUID != 0 && validityMatches) {
            const std::uint32_t bound = *target.backfillUpperUID;
            const std::uint32_t top = std::max<std::uint32_t>(bound, pageSize);
            const std::uint32_t lower = top - windowSpan;
            auto page = co_await service->fetchHeadersInUIDRange(path, lower, bound);
            recordFetchedPage(state, std::move(page), UIDRange{lower, bound});
            co_await checkpoint();
            nextBackfill = lower >= 2 ? lower - 1 : 0;
        } else if (smallestFirstUID) {
            nextBackfill = *smallestFirstUID == 0 ? 0 : *smallestFirstUID - 1;
        } else {
            nextBackfill = uidNext && *uidNext >= 2 ? *uidNext - 1 : 0;
        }
    }

    MailboxSyncPayload payload;
    payload.headers = SyncEngine::uniqueHeadersByUID(std::move(state.headers));
    if (effective.isFull() && static_cast<std::int64_t>(payload.headers.size()) == status.messageCount) {
        isPartial = false;
        nextBackfill = 0;
        if (uidNext) nextIncremental = uidNext;
    }
    payload.accountId = target.accountId;
    payload.mailboxPath = target.mailboxPath;
    payload.mailboxServerName = target.mailboxServerName;
    payload.status = status;
    payload.mode = effective;
    payload.isPartial = isPartial;
    payload.fetchedUIDRanges = std::move(state.ranges);
    payload.nextIncrementalUID = nextIncremental;
    payload.nextBackfillUpperUID = nextBackfill;
    co_return payload;
}

} // namespace varek::services
