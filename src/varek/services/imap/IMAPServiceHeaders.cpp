// Header pages and searches of IMAPService.
#include "ostrel/imap/types/SearchCriteria.h"
#include "ostrel/text/Unicode.h"
#include "varek/services/imap/IMAPMessageHeaderBuilder.h"
#include "varek/services/imap/IMAPMutationTypes.h"
#include "varek/services/imap/IMAPServiceFrame.h"
#include <algorithm>
#include <stdexcept>

namespace varek::services {

using foundation::VarekError;
using imapframe::onSession;
using imapframe::Session;
using ostrel::imap::IMAPServer;
using ostrel::imap::MessageIdentifierSet;
using ostrel::imap::SearchCriteria;
using ostrel::imap::SequenceNumber;
using ostrel::imap::UID;
using namespace std::chrono_literals;

namespace {

constexpr const char* sequencePageLimitMessage = "Header page exceeded the local safety limit";
constexpr const char* uidPageLimitMessage = "UID header response exceeded the local safety limit";
constexpr const char* uidRequestLimitMessage = "UID header page exceeds the local safety limit";

VarekError headerFetchFailed(const char* message) {
    return VarekError(VarekError::Domain::imap, VarekError::Code::fetchFailed, message);
}

// One summary at a time: only the built headers stay, and a server that
// sends more than a page fails the page instead of growing it.
template <class Identifier>
asio::awaitable<std::vector<IMAPMessageHeader>> collectHeaderPage(IMAPServer* server,
                                                                  MessageIdentifierSet<Identifier> set,
                                                                  const char* limitMessage) {
    auto stream = server->fetchMessageInfoStream(std::move(set));
    std::vector<IMAPMessageHeader> page;
    std::int64_t identityBytes = 0;
    while (auto info = co_await stream.next()) {
        if (page.size() >= IMAPService::headerPageLimit) throw headerFetchFailed(limitMessage);
        auto header = makeMessageHeader(*info);
        info.reset();
        page.push_back(fittedToByteBudget(std::move(header), identityBytes));
    }
    co_return page;
}

template <class Identifier>
asio::awaitable<std::vector<IMAPMessageHeader>> fetchPage(Session session, MessageIdentifierSet<Identifier> set,
                                                          const char* limitMessage) {
    co_return co_await onSession(
        session, [&](IMAPServer& server) { return collectHeaderPage<Identifier>(&server, set, limitMessage); });
}

asio::awaitable<std::vector<std::uint32_t>> searchUIDs(Session session, SearchCriteria criteria) {
    const auto found = co_await onSession(
        session, [&](IMAPServer& server) { return server.search<UID>(std::nullopt, {criteria}); });
    std::vector<std::uint32_t> uids;
    for (const auto uid : found.toArray()) uids.push_back(uid.value);
    co_return uids;
}

SearchCriteria searchKey(const std::string& query, model::SearchScope scope) {
    using Kind = SearchCriteria::Kind;
    switch (scope) {
    case model::SearchScope::subject: return SearchCriteria::text(Kind::subject, query);
    case model::SearchScope::sender: return SearchCriteria::text(Kind::from, query);
    case model::SearchScope::content: return SearchCriteria::text(Kind::body, query);
    case model::SearchScope::all: break;
    }
    return SearchCriteria::disjunction(
        SearchCriteria::text(Kind::subject, query),
        SearchCriteria::disjunction(SearchCriteria::text(Kind::from, query), SearchCriteria::text(Kind::body, query)));
}

} // namespace

asio::awaitable<std::vector<IMAPMessageHeader>> IMAPService::fetchRecentHeaders(IMAPMailboxAddress path, IMAPMailboxInfo info,
                                                                                std::int64_t limit) {
    co_return co_await withOperationGate(performFetchRecentHeaders(std::move(path), std::move(info), limit));
}

asio::awaitable<std::vector<IMAPMessageHeader>> IMAPService::performFetchRecentHeaders(IMAPMailboxAddress path,
                                                                                       IMAPMailboxInfo info,
                                                                                       std::int64_t limit) {
    Session session = requireSession();
    const auto generation = co_await imapframe::connectionGeneration(session);
    if (!isCurrentMailbox(path) || selectedConnectionGeneration_ != generation) {
        // The caller's count may belong to another mailbox or an older
        // channel; the fresh selection's count is the one to trust.
        info = co_await selectMailbox(path);
        session = requireSession();
    }
    const std::int64_t count = info.messageCount;
    if (count <= 0 || limit <= 0) co_return std::vector<IMAPMessageHeader>{};
    if (count > static_cast<std::int64_t>(SequenceNumber::maxValue)) throw headerFetchFailed(sequencePageLimitMessage);
    const auto take = std::min<std::int64_t>({count, limit, static_cast<std::int64_t>(headerPageLimit)});
    MessageIdentifierSet<SequenceNumber> set(SequenceNumber{static_cast<std::uint32_t>(count - take + 1)},
                                             SequenceNumber{static_cast<std::uint32_t>(count)});
    co_return co_await withOperationTimeout("FETCH_HEADERS", 60s,
                                            fetchPage(session, std::move(set), sequencePageLimitMessage));
}

asio::awaitable<std::vector<IMAPMessageHeader>> IMAPService::fetchHeadersInUIDRange(IMAPMailboxAddress path,
                                                                                    std::uint32_t lowerUID,
                                                                                    std::uint32_t upperUID) {
    co_return co_await withOperationGate(performFetchHeadersInUIDRange(std::move(path), lowerUID, upperUID));
}

asio::awaitable<std::vector<IMAPMessageHeader>> IMAPService::performFetchHeadersInUIDRange(IMAPMailboxAddress path,
                                                                                           std::uint32_t lowerUID,
                                                                                           std::uint32_t upperUID) {
    const Session session = requireSession();
    if (lowerUID > upperUID) throw std::invalid_argument("UID range with its lower bound above its upper bound");
    if (std::uint64_t(upperUID) - lowerUID + 1 > headerPageLimit) throw headerFetchFailed(uidRequestLimitMessage);
    co_await ensureMailboxSelected(std::move(path), std::nullopt);
    co_return co_await withOperationTimeout(
        "FETCH_HEADERS", 60s,
        fetchPage(requireSession(), MessageIdentifierSet<UID>(UID{lowerUID}, UID{upperUID}), uidPageLimitMessage));
}

asio::awaitable<std::vector<IMAPMessageHeader>> IMAPService::fetchHeadersForUIDs(IMAPMailboxAddress path,
                                                                                 std::vector<std::uint32_t> uids) {
    co_return co_await withOperationGate(performFetchHeadersForUIDs(std::move(path), std::move(uids)));
}

asio::awaitable<std::vector<IMAPMessageHeader>> IMAPService::performFetchHeadersForUIDs(
    IMAPMailboxAddress path, std::vector<std::uint32_t> uids) {
    requireSession();
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    if (uids.empty()) co_return std::vector<IMAPMessageHeader>{};
    if (uids.size() > headerPageLimit) throw headerFetchFailed(uidRequestLimitMessage);
    co_await ensureMailboxSelected(std::move(path), std::nullopt);
    std::vector<UID> identifiers;
    for (const auto uid : uids) identifiers.push_back(UID{uid});
    co_return co_await withOperationTimeout(
        "FETCH_UID_HEADERS", 60s, fetchPage(requireSession(), MessageIdentifierSet<UID>(identifiers), uidPageLimitMessage));
}

asio::awaitable<std::set<std::uint32_t>> IMAPService::searchAllUIDs(IMAPMailboxAddress path) {
    co_return co_await withOperationGate(performSearchAllUIDs(std::move(path)));
}

asio::awaitable<std::set<std::uint32_t>> IMAPService::performSearchAllUIDs(IMAPMailboxAddress path) {
    requireSession();
    co_await ensureMailboxSelected(std::move(path), std::nullopt);
    const auto uids = co_await withOperationTimeout(
        "UID_SEARCH_ALL", 30s, searchUIDs(requireSession(), SearchCriteria::flag(SearchCriteria::Kind::all)));
    co_return std::set<std::uint32_t>(uids.begin(), uids.end());
}

asio::awaitable<IMAPService::SearchResult> IMAPService::searchMessages(std::string query, model::SearchScope scope,
                                                                       IMAPMailboxAddress path) {
    co_return co_await withOperationGate(performSearchMessages(std::move(query), scope, std::move(path)));
}

asio::awaitable<IMAPService::SearchResult> IMAPService::performSearchMessages(std::string query,
                                                                              model::SearchScope scope,
                                                                              IMAPMailboxAddress path) {
    requireSession();
    const auto selected = co_await selectMailbox(std::move(path));
    SearchResult result{selected.uidValidity, {}};
    const std::string trimmed(ostrel::text::trimWhitespaceAndNewlines(query));
    if (trimmed.empty()) co_return result;
    result.uids = co_await withOperationTimeout("SEARCH", 30s, searchUIDs(requireSession(), searchKey(trimmed, scope)));
    std::sort(result.uids.begin(), result.uids.end(), std::greater<>());
    result.uids.erase(std::unique(result.uids.begin(), result.uids.end()), result.uids.end());
    co_return result;
}

} // namespace varek::services
