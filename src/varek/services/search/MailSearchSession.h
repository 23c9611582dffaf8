#pragma once
// The state of one search between its pages, and the bookkeeping a page does
// on its own copy of it: accepting hits once by identity, releasing them into
// the visible list in result order, choosing the work of a server wave (one
// target per account, round-robin) and applying what the wave brought back.
// Pure; the coordinator runs the pages.

#include "varek/services/search/MailSearchLocalPage.h"
#include "varek/services/search/MailSearchValues.h"

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace varek::services {

// One request against one target in a wave.
struct RemoteWorkItem {
    std::int64_t ordinal = 0;
    std::size_t accountIndex = 0;
    std::size_t targetIndex = 0;
    MailSearchTarget target;
    std::optional<MailSearchServerIndex> index;
    std::int64_t offset = 0;
};

struct RemoteWorkOutcome {
    std::int64_t ordinal = 0;
    std::size_t accountIndex = 0;
    std::size_t targetIndex = 0;
    std::optional<MailSearchServerIndex> index;
    std::int64_t nextOffset = 0;
    std::vector<MailSearchServerHit> hits;
    std::optional<MailSearchFailure> failure;
    bool didRequestIndex = false;
    bool didRequestPage = false;
    std::int64_t requestedUIDCount = 0;
    bool isComplete = false;
};

struct SearchTargetState {
    MailSearchTarget target;
    std::optional<MailSearchServerIndex> index;
    std::int64_t offset = 0;
    bool isComplete = false;
};

struct SearchAccountState {
    std::vector<SearchTargetState> targets;
    std::size_t nextTargetIndex = 0;
};

struct SearchSession {
    Uuid id;
    MailSearchRequest request;
    std::optional<LocalCursor> localCursor;
    bool hasMoreLocal = false;
    bool didEmitLocalUpdate = false;
    std::vector<SearchAccountState> accounts;
    std::size_t nextAccountIndex = 0;
    std::int64_t completedTargetCount = 0;
    std::vector<MailSearchFailure> failures;
    std::unordered_set<MailSearchHit::Identity> knownIdentities;
    std::vector<MailSearchHit> pendingHits;
    std::vector<MailSearchHit> orderedResults;
    std::int64_t completedPageCount = 0;

    // A blank but non-empty query still searches; an empty one searches
    // nothing and asks no server.
    static SearchSession make(Uuid id, MailSearchRequest request);

    std::int64_t remainingTargetCount() const;
    bool isExhausted() const { return !hasMoreLocal && pendingHits.empty() && remainingTargetCount() == 0; }

    // Keeps the hits whose identity is new (the first of equal ones) and
    // merges them, sorted, into the pending list.
    void accept(std::vector<MailSearchHit> hits, MailSearchMetrics& metrics);
    // Moves up to `count` pending hits into the visible list; returns them.
    std::vector<MailSearchHit> release(std::int64_t count);
    // At most `maximumItems` items, one per account, starting where the last
    // wave stopped.
    std::vector<RemoteWorkItem> makeWorkItems(std::size_t maximumItems);
    // The outcomes' server hits as search hits; outcomes of targets already
    // complete are ignored.
    std::vector<MailSearchHit> apply(const std::vector<RemoteWorkOutcome>& outcomes);
};

// The local rows a page may take, leaving up to three slots for the server.
std::int64_t localPageLimit(std::int64_t pageSize, std::int64_t remainingTargets);
// The UIDs each item of a wave asks for.
std::int64_t uidPageSize(std::int64_t freeSlots, std::int64_t remainingTargets, std::size_t itemCount,
                         std::int64_t uidAllowance, std::int64_t maximumUIDsPerPage);

} // namespace varek::services
