#include "varek/services/search/MailSearchSession.h"

#include <algorithm>

namespace varek::services {

namespace {

std::vector<MailSearchHit> mergeInResultOrder(std::vector<MailSearchHit> first, std::vector<MailSearchHit> second) {
    std::vector<MailSearchHit> merged;
    merged.reserve(first.size() + second.size());
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < first.size() && j < second.size()) {
        if (precedesInResultOrder(first[i], second[j]))
            merged.push_back(std::move(first[i++]));
        else
            merged.push_back(std::move(second[j++]));
    }
    std::move(first.begin() + static_cast<std::ptrdiff_t>(i), first.end(), std::back_inserter(merged));
    std::move(second.begin() + static_cast<std::ptrdiff_t>(j), second.end(), std::back_inserter(merged));
    return merged;
}

} // namespace

SearchSession SearchSession::make(Uuid id, MailSearchRequest request) {
    SearchSession session;
    session.id = id;
    std::int64_t serverTargets = 0;
    if (!request.query.empty()) {
        std::vector<Uuid> accountOrder;
        for (const auto& target : request.targets) {
            if (!target.searchesServer) continue;
            ++serverTargets;
            const auto found = std::find(accountOrder.begin(), accountOrder.end(), target.accountID);
            const auto position = static_cast<std::size_t>(found - accountOrder.begin());
            if (found == accountOrder.end()) {
                accountOrder.push_back(target.accountID);
                session.accounts.emplace_back();
            }
            session.accounts[position].targets.push_back({target, std::nullopt, 0, false});
        }
    }
    session.hasMoreLocal = !request.query.empty() && !request.targets.empty();
    session.completedTargetCount = static_cast<std::int64_t>(request.targets.size()) - serverTargets;
    session.request = std::move(request);
    return session;
}

std::int64_t SearchSession::remainingTargetCount() const {
    std::int64_t remaining = 0;
    for (const auto& account : accounts)
        for (const auto& target : account.targets)
            remaining += target.isComplete ? 0 : 1;
    return remaining;
}

void SearchSession::accept(std::vector<MailSearchHit> hits, MailSearchMetrics& metrics) {
    std::vector<MailSearchHit> batch;
    for (auto& hit : hits) {
        if (knownIdentities.insert(hit.identity).second) batch.push_back(std::move(hit));
    }
    if (batch.empty()) return;
    ++metrics.incomingBatchSortCount;
    metrics.largestSortedBatchSize = std::max(metrics.largestSortedBatchSize, static_cast<std::int64_t>(batch.size()));
    std::stable_sort(batch.begin(), batch.end(), precedesInResultOrder);
    pendingHits = mergeInResultOrder(std::move(pendingHits), std::move(batch));
}

std::vector<MailSearchHit> SearchSession::release(std::int64_t count) {
    if (count <= 0 || pendingHits.empty()) return {};
    const auto taken =
        static_cast<std::ptrdiff_t>(std::min<std::size_t>(static_cast<std::size_t>(count), pendingHits.size()));
    std::vector<MailSearchHit> released(pendingHits.begin(), pendingHits.begin() + taken);
    pendingHits.erase(pendingHits.begin(), pendingHits.begin() + taken);
    orderedResults = mergeInResultOrder(std::move(orderedResults), released);
    return released;
}

std::vector<RemoteWorkItem> SearchSession::makeWorkItems(std::size_t maximumItems) {
    std::vector<RemoteWorkItem> items;
    if (accounts.empty()) return items;
    const std::size_t count = accounts.size();
    std::size_t visited = 0;
    std::size_t position = nextAccountIndex % count;
    while (visited < count && items.size() < maximumItems) {
        auto& account = accounts[position];
        const std::size_t targets = account.targets.size();
        for (std::size_t step = 0; step < targets; ++step) {
            const std::size_t t = (account.nextTargetIndex + step) % targets;
            const auto& state = account.targets[t];
            if (state.isComplete) continue;
            account.nextTargetIndex = (t + 1) % targets;
            items.push_back(
                {static_cast<std::int64_t>(items.size()), position, t, state.target, state.index, state.offset});
            break;
        }
        ++visited;
        position = (position + 1) % count;
    }
    nextAccountIndex = position;
    return items;
}

std::vector<MailSearchHit> SearchSession::apply(const std::vector<RemoteWorkOutcome>& outcomes) {
    std::vector<MailSearchHit> hits;
    for (const auto& outcome : outcomes) {
        auto& state = accounts.at(outcome.accountIndex).targets.at(outcome.targetIndex);
        if (state.isComplete) continue;
        state.index = outcome.index;
        state.offset = outcome.nextOffset;
        if (outcome.failure) failures.push_back(*outcome.failure);
        if (outcome.isComplete) {
            state.isComplete = true;
            ++completedTargetCount;
        }
        for (const auto& hit : outcome.hits)
            hits.push_back({hit.key, hit.date});
    }
    return hits;
}

std::int64_t localPageLimit(std::int64_t pageSize, std::int64_t remainingTargets) {
    if (pageSize >= 2 && remainingTargets > 0)
        return pageSize - std::min({remainingTargets, pageSize - 1, std::int64_t{3}});
    return pageSize;
}

std::int64_t uidPageSize(std::int64_t freeSlots, std::int64_t remainingTargets, std::size_t itemCount,
                         std::int64_t uidAllowance, std::int64_t maximumUIDsPerPage) {
    const auto items = static_cast<std::int64_t>(itemCount);
    if (items > uidAllowance) return 1;
    const std::int64_t slots = std::max<std::int64_t>(1, freeSlots);
    const std::int64_t perTarget = remainingTargets > 0 ? (slots + remainingTargets - 1) / remainingTargets : slots;
    return std::min({perTarget, uidAllowance / std::max<std::int64_t>(1, items), maximumUIDsPerPage});
}

} // namespace varek::services
