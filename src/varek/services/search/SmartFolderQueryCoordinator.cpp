#include "varek/services/search/SmartFolderQueryCoordinator.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/VarekError.h"

#include <algorithm>

namespace varek::services {

namespace {

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const foundation::CancellationError&) {
        return true;
    } catch (...) {
        return foundation::isAbortError(error);
    }
}

// Whether the calling task has been asked to stop.
asio::awaitable<bool> cancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

} // namespace

asio::awaitable<SmartFolderQuerySummary> SmartFolderQueryCoordinator::run(SmartFolderQueryPlan plan,
                                                                          std::vector<MailSearchTarget> targets,
                                                                          ProgressHandler progress) {
    // Cancellation is looked for at the steps below and ends the run with
    // what it counted, rather than as an error out of the next wait.
    co_await asio::this_coro::throw_if_cancelled(false);
    SmartFolderQuerySummary summary;
    summary.progress.totalTargetCount = static_cast<std::int64_t>(targets.size());
    std::unordered_set<Uuid> matched;
    auto report = [&] {
        summary.progress.matchedMessageCount = static_cast<std::int64_t>(matched.size());
        if (progress) progress(summary.progress);
    };
    auto fail = [&](const MailSearchTarget& target, const std::exception_ptr& error) {
        summary.failures.push_back({target, foundation::describeError(error)});
        ++summary.progress.completedTargetCount;
    };

    std::vector<TargetState> states;
    for (const auto& target : targets) {
        if (co_await cancelled()) co_return summary;
        std::exception_ptr error;
        try {
            auto index = co_await serverProvider_->fetchSmartFolderServerIndex(plan.serverPredicate, target);
            std::sort(index.uids.begin(), index.uids.end(), std::greater<>());
            index.uids.erase(std::unique(index.uids.begin(), index.uids.end()), index.uids.end());
            if (index.uids.empty()) {
                ++summary.progress.completedTargetCount;
            } else {
                states.push_back({target, std::move(index), 0});
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            if (isCancellation(error)) co_return summary;
            fail(target, error);
        }
    }
    report();

    // A page size the planner never gives would otherwise never advance.
    const auto pageSize = std::clamp<std::int64_t>(plan.pageSize, 1, SmartFolderQueryPlanner::maximumPageSize);
    for (bool pending = !states.empty(); pending;) {
        pending = false;
        for (auto& state : states) {
            const auto count = static_cast<std::int64_t>(state.index.uids.size());
            if (state.offset >= count) continue;
            if (co_await cancelled()) co_return summary;
            const auto end = std::min(state.offset + pageSize, count);
            std::vector<std::uint32_t> page(state.index.uids.begin() + state.offset, state.index.uids.begin() + end);
            std::exception_ptr error;
            try {
                const auto outcome = co_await serverProvider_->fetchSmartFolderPage(
                    std::move(page), state.index.uidValidity, plan.definition, state.target);
                state.offset = end;
                summary.progress.evaluatedCandidateCount += outcome.evaluatedCandidateCount;
                matched.insert(outcome.matchedMessageIDs.begin(), outcome.matchedMessageIDs.end());
                summary.bodyFailureCount += outcome.bodyFailureCount;
                if (state.offset == count) ++summary.progress.completedTargetCount;
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                if (isCancellation(error)) co_return summary;
                fail(state.target, error);
                state.offset = count;
            }
            report();
            pending = pending || state.offset < count;
        }
    }
    summary.progress.matchedMessageCount = static_cast<std::int64_t>(matched.size());
    co_return summary;
}

} // namespace varek::services
