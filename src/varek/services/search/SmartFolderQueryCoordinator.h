#pragma once
// Runs a smart folder's plan against server mailboxes: asks each mailbox for
// the candidates of the plan's server predicate, then hands the candidates,
// newest first and page by page, to the provider, which stores and
// evaluates them. Every mailbox's newest page goes before any mailbox's
// second. It counts and reports; it holds no message and touches neither
// network nor store itself. Main thread; one request in flight at a time.

#include "varek/foundation/Async.h"
#include "varek/services/search/MailSearchValues.h"
#include "varek/services/search/SmartFolderQueryPlanner.h"
#include "varek/services/search/SmartFolderServerProviding.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace varek::services {

struct SmartFolderQueryProgress {
    std::int64_t completedTargetCount = 0;
    std::int64_t totalTargetCount = 0;
    std::int64_t evaluatedCandidateCount = 0;
    std::int64_t matchedMessageCount = 0;

    bool operator==(const SmartFolderQueryProgress&) const = default;
};

struct SmartFolderQueryFailure {
    MailSearchTarget target;
    std::string description;

    bool operator==(const SmartFolderQueryFailure&) const = default;
};

struct SmartFolderQuerySummary {
    SmartFolderQueryProgress progress;
    std::vector<SmartFolderQueryFailure> failures; // in the order they occurred
    std::int64_t bodyFailureCount = 0;

    bool operator==(const SmartFolderQuerySummary&) const = default;
};

class SmartFolderQueryCoordinator {
public:
    struct TargetState {
        MailSearchTarget target;
        MailSearchServerIndex index; // UIDs without repeats, newest first
        std::int64_t offset = 0;
    };
    using ProgressHandler = std::function<void(const SmartFolderQueryProgress&)>;

    explicit SmartFolderQueryCoordinator(std::shared_ptr<SmartFolderServerProviding> serverProvider)
        : serverProvider_(std::move(serverProvider)) {}

    // Never fails: a failed mailbox becomes a failure and the run goes on;
    // cancellation returns what was counted before it, without a report.
    asio::awaitable<SmartFolderQuerySummary> run(SmartFolderQueryPlan plan, std::vector<MailSearchTarget> targets,
                                                 ProgressHandler progress = {});

private:
    std::shared_ptr<SmartFolderServerProviding> serverProvider_;
};

} // namespace varek::services
