#pragma once
// The server half of a search: one wave runs a work item per target side by
// side, each fetching the target's server index on its first step and one
// page of headers, highest UIDs first, on every step.

#include "varek/foundation/Async.h"
#include "varek/services/search/MailSearchCoordinator.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varek::services {

// How a search reaches the server, one mailbox at a time (the sync
// coordinator in the application). Both run on the main thread and throw;
// a cancelled task ends them with CancellationError.
class MailSearchServerProviding {
public:
    virtual ~MailSearchServerProviding() = default;
    // The UIDVALIDITY and the UIDs of the target's messages that match the
    // query in the scope, in the server's order (repeats possible).
    virtual asio::awaitable<MailSearchServerIndex> fetchSearchServerIndex(std::string query, model::SearchScope scope,
                                                                          MailSearchTarget target) = 0;
    // Fetches and stores the headers of the UIDs; one hit per header.
    virtual asio::awaitable<std::vector<MailSearchServerHit>>
    fetchSearchHeaderPage(std::vector<std::uint32_t> uids, std::optional<std::uint32_t> uidValidity,
                          MailSearchTarget target) = 0;
};

class MailSearchRemoteWaves final : public MailSearchRemoteWaveRunning {
public:
    explicit MailSearchRemoteWaves(std::shared_ptr<MailSearchServerProviding> provider)
        : provider_(std::move(provider)) {}

    // Every item runs at once as a child task on the caller's executor; the
    // outcomes come back in item order. When one child is cancelled the
    // others are cancelled and awaited, and the wave fails with
    // CancellationError, counting nothing but its size.
    asio::awaitable<std::vector<RemoteWorkOutcome>> runRemoteWave(std::vector<RemoteWorkItem> items,
                                                                  std::int64_t uidPageSize, MailSearchRequest request,
                                                                  MailSearchMetrics& metrics) override;

    // One step on one target; a failed server request becomes the outcome's
    // failure (and completes the target). Fails only with CancellationError.
    static asio::awaitable<RemoteWorkOutcome> performRemoteWork(RemoteWorkItem item, std::int64_t uidPageSize,
                                                                MailSearchRequest request,
                                                                std::shared_ptr<MailSearchServerProviding> provider);

private:
    std::shared_ptr<MailSearchServerProviding> provider_;
};

} // namespace varek::services
