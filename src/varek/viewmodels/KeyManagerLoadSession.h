#pragma once

#include <cstdint>
#include <optional>
#include <set>

namespace varek::viewmodels {

struct KeyManagerLoadRequest {
    std::uint64_t generation = 0;

    friend bool operator==(const KeyManagerLoadRequest&, const KeyManagerLoadRequest&) = default;
};

// Numbers the key list's reload requests, folds the ones that pile up while
// a load runs into one next load, and tells a current result from a stale
// one (main thread; the load gate keeps loads from overlapping).
struct KeyManagerLoadSession {
    std::uint64_t latestRequestedGeneration = 0;
    std::optional<KeyManagerLoadRequest> activeRequest;
    std::set<std::uint64_t> pendingGenerations;

    friend bool operator==(const KeyManagerLoadSession&, const KeyManagerLoadSession&) = default;

    std::uint64_t request() {
        ++latestRequestedGeneration;
        pendingGenerations.insert(latestRequestedGeneration);
        return latestRequestedGeneration;
    }

    // For a request whose caller stopped waiting.
    void withdraw(std::uint64_t generation) { pendingGenerations.erase(generation); }

    // The newest pending generation, taking up all the others with it.
    std::optional<KeyManagerLoadRequest> startNext() {
        if (activeRequest || pendingGenerations.empty()) {
            return std::nullopt;
        }
        activeRequest = KeyManagerLoadRequest{*pendingGenerations.rbegin()};
        pendingGenerations.clear();
        return activeRequest;
    }

    // True when the finished load's result is current: it was the active
    // load and nothing newer was asked for meanwhile.
    bool finish(std::uint64_t generation) {
        if (!activeRequest || activeRequest->generation != generation) {
            return false;
        }
        activeRequest.reset();
        return pendingGenerations.empty();
    }

    bool isIdle() const { return !activeRequest && pendingGenerations.empty(); }
};

} // namespace varek::viewmodels
