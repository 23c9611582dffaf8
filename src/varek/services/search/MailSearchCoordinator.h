#pragma once
// Runs the search of one message list, one search at a time, page by page:
// each page takes matching stored messages first, then asks the server for
// the targets searched there, and merges both into one list, newest first.
// A page re-checks its search after every wait and before every write-back,
// so a cancelled or superseded page reports nothing more.

#include "varek/foundation/Async.h"
#include "varek/foundation/Task.h"
#include "varek/services/search/MailSearchSession.h"
#include "varek/services/search/MailSearchUpdateStream.h"

#include <functional>
#include <memory>
#include <optional>

namespace varek::store {
class ObjectContext;
}

namespace varek::services {

// Runs the work items of one wave side by side and returns their outcomes
// in item order; fails only when cancelled. Counts its server requests in
// `metrics`.
class MailSearchRemoteWaveRunning {
public:
    virtual ~MailSearchRemoteWaveRunning() = default;
    virtual asio::awaitable<std::vector<RemoteWorkOutcome>> runRemoteWave(std::vector<RemoteWorkItem> items,
                                                                          std::int64_t uidPageSize,
                                                                          MailSearchRequest request,
                                                                          MailSearchMetrics& metrics) = 0;
};

class MailSearchCoordinating {
public:
    virtual ~MailSearchCoordinating() = default;
    virtual MailSearchUpdateStream startSearch(MailSearchRequest request) = 0;
    virtual std::optional<MailSearchUpdateStream> loadNextPage(const MailSearchCursor& cursor) = 0;
    virtual void cancelActiveSearch() = 0;
};

class MailSearchCoordinator final : public MailSearchCoordinating {
public:
    using LocalPageFetcher =
        std::function<LocalFetchPage(const MailSearchRequest&, const std::optional<LocalCursor>&, std::size_t)>;

    // On the main thread, reading stored messages through its context.
    MailSearchCoordinator(store::ObjectContext& modelContext, std::shared_ptr<MailSearchRemoteWaveRunning> server,
                          MailSearchExecutionPolicy policy = {});
    // Reading local pages from another source.
    MailSearchCoordinator(LocalPageFetcher localPages, std::shared_ptr<MailSearchRemoteWaveRunning> server,
                          MailSearchExecutionPolicy policy = {});
    ~MailSearchCoordinator() override;
    MailSearchCoordinator(const MailSearchCoordinator&) = delete;
    MailSearchCoordinator& operator=(const MailSearchCoordinator&) = delete;

    MailSearchUpdateStream startSearch(MailSearchRequest request) override;
    // None unless the cursor continues the current search, no page is
    // running and something is left.
    std::optional<MailSearchUpdateStream> loadNextPage(const MailSearchCursor& cursor) override;
    void cancelActiveSearch() override;

    const MailSearchMetrics& metrics() const;
    bool isIdle() const;

    struct Core;

private:
    MailSearchUpdateStream startPage(Uuid searchID);

    std::shared_ptr<Core> core_;
};

} // namespace varek::services
