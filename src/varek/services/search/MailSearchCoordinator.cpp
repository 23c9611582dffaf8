#include "varek/services/search/MailSearchCoordinator.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/PerformanceSignposts.h"

#include <algorithm>

namespace varek::services {

using foundation::PerformanceInterval;
using foundation::SignpostScope;
using Stream = MailSearchUpdateStream::State;

struct MailSearchCoordinator::Core {
    LocalPageFetcher localPages;
    std::shared_ptr<MailSearchRemoteWaveRunning> server;
    MailSearchExecutionPolicy policy;
    std::optional<foundation::Task<void>> activeTask;
    std::optional<Uuid> activeSearchID;
    std::optional<SearchSession> activeSession;
    MailSearchMetrics metrics;

    void cancelActiveSearch() {
        if (activeTask) activeTask->cancel();
        activeTask.reset();
        activeSearchID.reset();
        activeSession.reset();
    }
};

namespace {

using Core = MailSearchCoordinator::Core;

// One page's run over its own copy of the search.
class PageRun {
public:
    PageRun(Core& core, Stream& stream, Uuid searchID, SearchSession session)
        : core_(core), stream_(stream), searchID_(searchID), s_(std::move(session)), pageSize_(s_.request.pageSize),
          startCount_(static_cast<std::int64_t>(s_.orderedResults.size())) {}

    asio::awaitable<void> run() {
        co_await foundation::throwIfCancelled();
        if (pageSize_ == 1 && s_.completedPageCount >= 1 && !s_.pendingHits.empty()) {
            auto released = s_.release(1);
            added_ += 1;
            co_await commit();
            emit(MailSearchPhase::server, std::move(released));
        } else if (pageSize_ >= 1) {
            co_await localPart();
        }
        co_await remoteWaves();
        co_await finish();
    }

private:
    asio::awaitable<void> commit() {
        co_await foundation::throwIfCancelled();
        if (core_.activeSearchID != searchID_) throw foundation::CancellationError();
        core_.activeSession = s_;
    }

    void emit(MailSearchPhase phase, std::vector<MailSearchHit> added,
              std::optional<MailSearchPageState> pageState = std::nullopt) {
        MailSearchStatus status{phase, s_.completedTargetCount, static_cast<std::int64_t>(s_.request.targets.size()),
                                s_.failures};
        stream_.push({s_.orderedResults, std::move(added), std::move(status), std::move(pageState)});
    }

    asio::awaitable<void> localPart() {
        std::vector<MailSearchHit> released;
        if (s_.hasMoreLocal) {
            ++core_.metrics.localFetchRequestCount;
            const std::int64_t remaining = s_.remainingTargetCount();
            const std::int64_t limit = localPageLimit(pageSize_, remaining);
            std::optional<LocalFetchPage> page;
            try {
                SignpostScope interval(PerformanceInterval::searchLocalFetch);
                page = core_.localPages(s_.request, s_.localCursor, static_cast<std::size_t>(limit));
            } catch (const std::exception& error) {
                s_.hasMoreLocal = false;
                s_.failures.push_back(MailSearchFailure::make(std::nullopt, error));
            }
            if (page) {
                s_.localCursor = page->cursor;
                s_.hasMoreLocal = page->hasMore;
                s_.accept(std::move(page->hits), core_.metrics);
                released = s_.release(limit);
                added_ += static_cast<std::int64_t>(released.size());
                forceFirstWave_ = pageSize_ == 1 && !released.empty() && remaining > 0;
            }
        } else if (s_.didEmitLocalUpdate) {
            co_await releasePending();
            co_return;
        }
        s_.didEmitLocalUpdate = true;
        co_await commit();
        emit(MailSearchPhase::local, std::move(released));
        co_await foundation::throwIfCancelled();
        if (added_ < pageSize_) co_await releasePending();
    }

    asio::awaitable<void> releasePending() {
        auto released = s_.release(pageSize_ - added_);
        if (released.empty()) co_return;
        added_ += static_cast<std::int64_t>(released.size());
        co_await commit();
        emit(MailSearchPhase::server, std::move(released));
    }

    asio::awaitable<void> remoteWaves() {
        const std::int64_t free = pageSize_ - added_;
        std::int64_t items = std::max(free, std::min<std::int64_t>(pageSize_, 3));
        std::int64_t uids = std::max(free, std::min<std::int64_t>(pageSize_, core_.policy.maximumUIDsPerServerPage));
        bool first = true;
        while ((added_ < pageSize_ || (first && forceFirstWave_)) && s_.remainingTargetCount() > 0 && items >= 1 &&
               uids >= 1) {
            first = false;
            co_await foundation::throwIfCancelled();
            const auto perWave = static_cast<std::size_t>(
                std::max<std::int64_t>(1, std::min<std::int64_t>(3, core_.policy.maximumConcurrentAccounts)));
            std::vector<RemoteWorkItem> wave = s_.makeWorkItems(perWave);
            if (wave.empty()) break;
            const std::int64_t uidsPerItem = uidPageSize(pageSize_ - added_, s_.remainingTargetCount(), wave.size(),
                                                         uids, core_.policy.maximumUIDsPerServerPage);
            const std::size_t failuresBefore = s_.failures.size();
            const std::int64_t completedBefore = s_.completedTargetCount;
            const auto itemCount = static_cast<std::int64_t>(wave.size());
            MailSearchRequest request = s_.request;
            std::shared_ptr<MailSearchRemoteWaveRunning> server = core_.server;
            std::vector<RemoteWorkOutcome> outcomes;
            {
                SignpostScope interval(PerformanceInterval::searchRemoteWave);
                outcomes =
                    co_await server->runRemoteWave(std::move(wave), uidsPerItem, std::move(request), core_.metrics);
            }
            items -= itemCount;
            for (const auto& outcome : outcomes)
                uids -= outcome.requestedUIDCount;
            co_await foundation::throwIfCancelled();
            if (core_.activeSearchID != searchID_) throw foundation::CancellationError();
            s_.accept(s_.apply(outcomes), core_.metrics);
            auto released = s_.release(std::max<std::int64_t>(0, pageSize_ - added_));
            added_ += static_cast<std::int64_t>(released.size());
            co_await commit();
            if (!released.empty() || s_.failures.size() != failuresBefore || s_.completedTargetCount != completedBefore)
                emit(MailSearchPhase::server, std::move(released));
        }
    }

    asio::awaitable<void> finish() {
        co_await foundation::throwIfCancelled();
        if (core_.activeSearchID != searchID_) throw foundation::CancellationError();
        ++s_.completedPageCount;
        const bool exhausted = s_.isExhausted();
        MailSearchPageState state;
        state.pageNumber = s_.completedPageCount;
        state.visibleResultLimit = pageSize_;
        state.totalVisibleResultCount = static_cast<std::int64_t>(s_.orderedResults.size());
        state.addedResultCount = state.totalVisibleResultCount - startCount_;
        if (!exhausted) state.nextCursor = MailSearchCursor{searchID_, s_.completedPageCount};
        if (exhausted)
            core_.activeSession.reset();
        else
            core_.activeSession = s_;
        emit(s_.failures.empty() ? MailSearchPhase::complete : MailSearchPhase::partialFailure, {}, state);
    }

    Core& core_;
    Stream& stream_;
    Uuid searchID_;
    SearchSession s_;
    std::int64_t pageSize_;
    std::int64_t startCount_;
    std::int64_t added_ = 0;
    bool forceFirstWave_ = false;
};

asio::awaitable<void> runPage(std::weak_ptr<Core> weak, std::shared_ptr<Stream> stream, Uuid searchID) {
    const std::shared_ptr<Core> core = weak.lock();
    if (!core) {
        stream->finish();
        co_return;
    }
    SignpostScope interval(PerformanceInterval::searchPage);
    bool completed = false;
    if (core->activeSession && core->activeSession->id == searchID) {
        try {
            PageRun page(*core, *stream, searchID, *core->activeSession);
            co_await page.run();
            completed = true;
        } catch (...) {
            // A stopped page ends its stream without a final update.
        }
    }
    if (core->activeSearchID == searchID) {
        core->activeTask.reset();
        if (!completed || !core->activeSession) {
            core->activeSearchID.reset();
            core->activeSession.reset();
        }
    }
    stream->finish();
}

} // namespace

MailSearchCoordinator::MailSearchCoordinator(store::ObjectContext& modelContext,
                                             std::shared_ptr<MailSearchRemoteWaveRunning> server,
                                             MailSearchExecutionPolicy policy)
    : MailSearchCoordinator(
          [&modelContext](const MailSearchRequest& request, const std::optional<LocalCursor>& cursor,
                          std::size_t limit) { return fetchLocalSearchPage(modelContext, request, cursor, limit); },
          std::move(server), policy) {}

MailSearchCoordinator::MailSearchCoordinator(LocalPageFetcher localPages,
                                             std::shared_ptr<MailSearchRemoteWaveRunning> server,
                                             MailSearchExecutionPolicy policy)
    : core_(std::make_shared<Core>()) {
    core_->localPages = std::move(localPages);
    core_->server = std::move(server);
    core_->policy = policy;
}

MailSearchCoordinator::~MailSearchCoordinator() {
    if (core_->activeTask) core_->activeTask->cancel();
}

MailSearchUpdateStream MailSearchCoordinator::startSearch(MailSearchRequest request) {
    cancelActiveSearch();
    const Uuid id = Uuid::random();
    core_->metrics = {};
    core_->activeSearchID = id;
    core_->activeSession = SearchSession::make(id, std::move(request));
    return startPage(id);
}

std::optional<MailSearchUpdateStream> MailSearchCoordinator::loadNextPage(const MailSearchCursor& cursor) {
    const auto& session = core_->activeSession;
    if (core_->activeTask || core_->activeSearchID != cursor.searchID || !session || session->id != cursor.searchID ||
        session->completedPageCount != cursor.completedPageCount || session->isExhausted())
        return std::nullopt;
    return startPage(cursor.searchID);
}

void MailSearchCoordinator::cancelActiveSearch() { core_->cancelActiveSearch(); }

const MailSearchMetrics& MailSearchCoordinator::metrics() const { return core_->metrics; }

bool MailSearchCoordinator::isIdle() const { return !core_->activeSearchID; }

MailSearchUpdateStream MailSearchCoordinator::startPage(Uuid searchID) {
    auto stream = std::make_shared<Stream>();
    auto task = foundation::spawnTask(foundation::MainExecutor::get(), runPage(core_, stream, searchID));
    core_->activeTask = task;
    stream->onTermination = [task]() mutable { task.cancel(); };
    return MailSearchUpdateStream(std::move(stream));
}

} // namespace varek::services
