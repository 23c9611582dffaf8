#pragma once
// The values a search passes around: what it asks for, what it finds, how
// far it has got and what went wrong. Plain values, safe to copy between
// threads.

#include "varek/model/search/SearchScope.h"
#include "varek/store/Value.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace varek::services {

using store::Date;
using store::Uuid;

struct RemoteMessageKey {
    Uuid accountID;
    Uuid mailboxID;
    std::optional<std::uint32_t> uidValidity;
    std::uint32_t uid = 0;

    bool operator==(const RemoteMessageKey&) const = default;
};

struct MailSearchTarget {
    Uuid accountID;
    Uuid mailboxID;
    std::string mailboxPath;
    std::optional<std::uint32_t> uidValidity;
    bool searchesServer = false;

    bool operator==(const MailSearchTarget&) const = default;
};

struct MailSearchRequest {
    std::string query;
    model::SearchScope scope = model::SearchScope::all;
    std::vector<MailSearchTarget> targets;
    std::int64_t pageSize = 50;
};

struct MailSearchRequestIdentity {
    model::MailSearchLocationScope location = model::MailSearchLocationScope::currentMailbox;
    model::SearchScope scope = model::SearchScope::all;
    std::string normalizedQuery;
    std::vector<MailSearchTarget> targets;

    // The query trimmed of white space and line breaks, lower-cased.
    static MailSearchRequestIdentity make(model::MailSearchLocationScope location, model::SearchScope scope,
                                          std::string_view query, std::vector<MailSearchTarget> targets);
    bool operator==(const MailSearchRequestIdentity&) const = default;
};

struct MailSearchHit {
    struct Local {
        Uuid messageID;
        bool operator==(const Local&) const = default;
    };
    using Identity = std::variant<Local, RemoteMessageKey>;

    Identity identity;
    Date date{};

    bool operator==(const MailSearchHit&) const = default;
};

// Orders hits of equal date: "local|<ID>" or
// "remote|<account>|<mailbox>|<uidvalidity or unknown>|<uid>", UUIDs upper-case.
std::string identityKey(const MailSearchHit::Identity& identity);

// Newest first; equal dates by identity key.
bool precedesInResultOrder(const MailSearchHit& a, const MailSearchHit& b);

struct MailSearchServerHit {
    RemoteMessageKey key;
    Date date{};
};

struct MailSearchServerIndex {
    std::optional<std::uint32_t> uidValidity;
    std::vector<std::uint32_t> uids;
};

struct MailSearchFailure {
    std::optional<Uuid> accountID;
    std::optional<Uuid> mailboxID;
    std::optional<std::string> mailboxPath;
    std::string message;

    // The target's place (none without a target) and the error's description.
    static MailSearchFailure make(const std::optional<MailSearchTarget>& target, const std::exception& error);
    bool operator==(const MailSearchFailure&) const = default;
};

enum class MailSearchPhase { local, server, complete, partialFailure };

struct MailSearchStatus {
    MailSearchPhase phase = MailSearchPhase::local;
    std::int64_t completedTargetCount = 0;
    std::int64_t totalTargetCount = 0;
    std::vector<MailSearchFailure> failures;

    bool operator==(const MailSearchStatus&) const = default;
};

struct MailSearchCursor {
    Uuid searchID;
    std::int64_t completedPageCount = 0;

    bool operator==(const MailSearchCursor&) const = default;
};

struct MailSearchPageState {
    std::int64_t pageNumber = 0;
    std::int64_t visibleResultLimit = 0;
    std::int64_t addedResultCount = 0;
    std::int64_t totalVisibleResultCount = 0;
    std::optional<MailSearchCursor> nextCursor;

    bool operator==(const MailSearchPageState&) const = default;
};

struct MailSearchUpdate {
    std::vector<MailSearchHit> results;
    std::vector<MailSearchHit> added;
    MailSearchStatus status;
    std::optional<MailSearchPageState> pageState; // on a page's last update only

    bool operator==(const MailSearchUpdate&) const = default;
};

// What the server side reports for one target. what() is the user-facing text.
class MailSearchProviderError : public std::exception {
public:
    enum class Case { targetUnavailable, mailboxEpochChanged };

    explicit MailSearchProviderError(Case kind);
    Case kind() const noexcept { return case_; }
    const char* what() const noexcept override { return what_.c_str(); }
    bool operator==(const MailSearchProviderError& other) const { return case_ == other.case_; }

private:
    Case case_;
    std::string what_;
};

struct MailSearchExecutionPolicy {
    std::int64_t maximumConcurrentAccounts = 3;
    std::int64_t maximumConcurrentMailboxesPerAccount = 1;
    std::int64_t maximumUIDsPerServerPage = 25;

    bool operator==(const MailSearchExecutionPolicy&) const = default;
};

struct MailSearchMetrics {
    std::int64_t localFetchRequestCount = 0;
    std::int64_t serverIndexRequestCount = 0;
    std::int64_t serverPageRequestCount = 0;
    std::int64_t incomingBatchSortCount = 0;
    std::int64_t largestSortedBatchSize = 0;
    std::int64_t maximumConcurrentTargetRequestCount = 0;

    bool operator==(const MailSearchMetrics&) const = default;
};

// Mixes `value` into `seed`; the one way these values combine field hashes.
std::size_t hashCombine(std::size_t seed, std::size_t value);
std::size_t hashValue(const RemoteMessageKey& key);
std::size_t hashValue(const MailSearchTarget& target);

} // namespace varek::services

template <>
struct std::hash<varek::services::RemoteMessageKey> {
    std::size_t operator()(const varek::services::RemoteMessageKey& k) const { return varek::services::hashValue(k); }
};
template <>
struct std::hash<varek::services::MailSearchTarget> {
    std::size_t operator()(const varek::services::MailSearchTarget& t) const { return varek::services::hashValue(t); }
};
template <>
struct std::hash<varek::services::MailSearchHit::Local> {
    std::size_t operator()(const varek::services::MailSearchHit::Local& l) const {
        return std::hash<varek::store::Uuid>()(l.messageID);
    }
};
