#pragma once
// How a smart folder's query reaches the server, one mailbox at a time (the
// sync coordinator in the application): the candidates the server predicate
// narrows to, then pages of them evaluated against the full definition.

#include "varek/foundation/Async.h"
#include "varek/model/search/SmartFolderServerPredicate.h"
#include "varek/services/search/MailSearchValues.h"
#include "varek/services/search/SmartFolderQueryPlanner.h"

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace varek::services {

struct SmartFolderPageOutcome {
    // Stored rows of the page that were evaluated (not the UIDs asked for).
    std::int64_t evaluatedCandidateCount = 0;
    std::unordered_set<Uuid> matchedMessageIDs;
    // Candidates whose body was needed but could not be fetched.
    std::int64_t bodyFailureCount = 0;

    bool operator==(const SmartFolderPageOutcome&) const = default;
};

// Both run on the main thread and throw errors with a user-facing
// description; a cancelled task ends them with CancellationError.
class SmartFolderServerProviding {
public:
    virtual ~SmartFolderServerProviding() = default;
    virtual asio::awaitable<MailSearchServerIndex> fetchSmartFolderServerIndex(SmartFolderServerPredicate predicate,
                                                                             MailSearchTarget target) = 0;
    // At most 500 UIDs of the index whose UIDVALIDITY is given.
    virtual asio::awaitable<SmartFolderPageOutcome> fetchSmartFolderPage(std::vector<std::uint32_t> uids,
                                                                         std::optional<std::uint32_t> uidValidity,
                                                                         SmartFolderQueryDefinition definition,
                                                                         MailSearchTarget target) = 0;
};

// The planner's predicate in the form the IMAP service searches with.
model::SmartFolderServerPredicate imapSearchPredicate(const SmartFolderServerPredicate& predicate);

} // namespace varek::services
