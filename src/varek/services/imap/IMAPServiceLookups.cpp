// Searches by header and conversation, the mutation observation, the
// remote draft operations and the Sent copy lookup of IMAPService.
#include "ostrel/imap/types/SearchCriteria.h"
#include "ostrel/text/Unicode.h"
#include "varek/services/imap/IMAPServiceFrame.h"

#include <algorithm>
#include <iterator>

namespace varek::services {

using foundation::VarekError;
using imapframe::onSession;
using imapframe::Session;
using ostrel::imap::AppendResult;
using ostrel::imap::Flag;
using ostrel::imap::IMAPServer;
using ostrel::imap::MailboxName;
using ostrel::imap::SearchCriteria;
using ostrel::imap::UID;
using namespace std::chrono_literals;

namespace {

asio::awaitable<std::vector<std::uint32_t>> lookupUIDs(Session session, SearchCriteria criteria) {
    const auto found =
        co_await onSession(session, [&](IMAPServer& server) { return server.search<UID>(std::nullopt, {criteria}); });
    std::vector<std::uint32_t> uids;
    for (const auto uid : found.toArray())
        uids.push_back(uid.value);
    co_return uids;
}

asio::awaitable<AppendResult> appendOnSession(Session session, std::string message, MailboxName mailbox) {
    co_return co_await onSession(session, [&](IMAPServer& server) {
        return server.append(message, mailbox, {Flag(Flag::Kind::draft), Flag(Flag::Kind::seen)},
                             std::chrono::system_clock::now());
    });
}

// Braced lists inside a coroutine body trip g++ 12; these build them outside.
std::vector<std::uint32_t> single(std::uint32_t uid) { return {uid}; }
SearchCriteria both(SearchCriteria first, SearchCriteria second) {
    std::vector<SearchCriteria> members;
    members.push_back(std::move(first));
    members.push_back(std::move(second));
    return SearchCriteria::conjunction(std::move(members));
}

bool isMessageIDHeader(std::string_view name) { return ostrel::text::toLowerASCII(name) == "message-id"; }

std::vector<std::uint32_t> ascendingUnique(std::vector<std::uint32_t> uids) {
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

SearchCriteria joinedAlternatives(std::vector<SearchCriteria> criteria) {
    SearchCriteria joined = std::move(criteria.front());
    for (std::size_t index = 1; index < criteria.size(); ++index) {
        joined = SearchCriteria::disjunction(std::move(joined), std::move(criteria[index]));
    }
    return joined;
}

// The headers of `uids`, asked for a page of at most `pageLimit` at a time
// through `fetchPage`.
template <class FetchPage>
asio::awaitable<std::vector<IMAPMessageHeader>> headersInPages(std::vector<std::uint32_t> uids, std::size_t pageLimit,
                                                               FetchPage fetchPage) {
    std::vector<IMAPMessageHeader> headers;
    for (std::size_t start = 0; start < uids.size(); start += pageLimit) {
        const auto end = std::min(uids.size(), start + pageLimit);
        auto page = co_await fetchPage(std::vector<std::uint32_t>(uids.begin() + static_cast<std::ptrdiff_t>(start),
                                                                  uids.begin() + static_cast<std::ptrdiff_t>(end)));
        headers.insert(headers.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    }
    co_return headers;
}

// A balanced tree of ORs: a long list stays shallow for the server's parser.
SearchCriteria balancedAlternatives(std::vector<SearchCriteria>& criteria, std::size_t begin, std::size_t end) {
    if (end - begin == 1) return std::move(criteria[begin]);
    const auto middle = begin + (end - begin) / 2;
    return SearchCriteria::disjunction(balancedAlternatives(criteria, begin, middle),
                                       balancedAlternatives(criteria, middle, end));
}

IMAPMailboxAddress sourceOf(const IMAPMessageMutationObservationRequest& request) {
    return {request.sourceMailboxPath, request.sourceMailboxServerName};
}

// Only for a request that has a destination.
IMAPMailboxAddress destinationOf(const IMAPMessageMutationObservationRequest& request) {
    return {*request.destinationMailboxPath, request.destinationMailboxServerName};
}

// Requests the shared observation answers alike: one source and epoch, one
// destination whose copy is not known yet and no baseline to tell apart.
bool observableTogether(const std::vector<IMAPMessageMutationObservationRequest>& requests) {
    const auto& first = requests.front();
    return std::all_of(requests.begin(), requests.end(), [&](const IMAPMessageMutationObservationRequest& request) {
        return request.sourceMailboxPath == first.sourceMailboxPath &&
               request.sourceMailboxServerName == first.sourceMailboxServerName &&
               request.destinationMailboxServerName == first.destinationMailboxServerName &&
               request.sourceUIDValidity == first.sourceUIDValidity &&
               request.destinationMailboxPath == first.destinationMailboxPath && !request.destinationUIDValidity &&
               !request.destinationUID && request.destinationBaselineUIDValidity == first.destinationBaselineUIDValidity &&
               request.destinationBaselineUIDs.empty();
    });
}

SearchCriteria serverCriteria(const model::SmartFolderServerPredicate& predicate) {
    using Kind = model::SmartFolderServerPredicate::Kind;
    using Criteria = SearchCriteria::Kind;
    switch (predicate.kind) {
    case Kind::from: return SearchCriteria::text(Criteria::from, predicate.text);
    case Kind::to: return SearchCriteria::text(Criteria::to, predicate.text);
    case Kind::cc: return SearchCriteria::text(Criteria::cc, predicate.text);
    case Kind::subject: return SearchCriteria::text(Criteria::subject, predicate.text);
    case Kind::body: return SearchCriteria::text(Criteria::body, predicate.text);
    case Kind::sentBefore: return SearchCriteria::date(Criteria::sentBefore, predicate.date);
    case Kind::sentSince: return SearchCriteria::date(Criteria::sentSince, predicate.date);
    case Kind::not_:
        // A malformed negation without its operand negates nothing, so it
        // matches nothing rather than everything.
        return SearchCriteria::negation(predicate.operands.empty() ? SearchCriteria::flag(Criteria::all)
                                                                   : serverCriteria(predicate.operands.front()));
    case Kind::and_: {
        if (predicate.operands.empty()) return SearchCriteria::flag(Criteria::all);
        std::vector<SearchCriteria> members;
        for (const auto& operand : predicate.operands)
            members.push_back(serverCriteria(operand));
        return SearchCriteria::conjunction(std::move(members));
    }
    case Kind::or_: {
        if (predicate.operands.empty()) return SearchCriteria::flag(Criteria::all);
        std::vector<SearchCriteria> alternatives;
        for (const auto& operand : predicate.operands)
            alternatives.push_back(serverCriteria(operand));
        return joinedAlternatives(std::move(alternatives));
    }
    case Kind::all: return SearchCriteria::flag(Criteria::all);
    case Kind::seen: return SearchCriteria::flag(Criteria::seen);
    case Kind::unseen: return SearchCriteria::flag(Criteria::unseen);
    case Kind::flagged: return SearchCriteria::flag(Criteria::flagged);
    case Kind::unflagged: return SearchCriteria::flag(Criteria::unflagged);
    }
    return SearchCriteria::flag(Criteria::all);
}

} // namespace

// ---- searches -------------------------------------------------------------------

asio::awaitable<std::vector<std::uint32_t>> IMAPService::searchUIDsByHeader(std::string name, std::string value,
                                                                            IMAPMailboxAddress path) {
    co_return co_await withOperationGate(performSearchUIDsByHeader(std::move(name), std::move(value), std::move(path)));
}

asio::awaitable<std::vector<std::uint32_t>> IMAPService::performSearchUIDsByHeader(std::string name, std::string value,
                                                                                   IMAPMailboxAddress path) {
    requireSession();
    co_await ensureMailboxSelected(path, std::nullopt);
    const std::string trimmed(ostrel::text::trimWhitespaceAndNewlines(value));
    if (trimmed.empty()) co_return std::vector<std::uint32_t>{};
    auto found = ascendingUnique(co_await withOperationTimeout(
        "SEARCH", 30s, lookupUIDs(requireSession(), SearchCriteria::header(name, trimmed))));
    if (!isMessageIDHeader(name) || found.empty()) co_return found;
    // HEADER matches substrings: a hit is the message asked for only when
    // its own Message-ID is that one.
    const auto wanted = normalizedMessageID(trimmed);
    if (!wanted) co_return std::vector<std::uint32_t>{};
    co_return co_await exactMessageIDMatches(std::move(path), std::move(found), *wanted);
}

asio::awaitable<std::vector<std::uint32_t>>
IMAPService::exactMessageIDMatches(IMAPMailboxAddress path, std::vector<std::uint32_t> uids, std::string normalizedID) {
    std::vector<std::uint32_t> matches;
    const auto headers = co_await headersInPages(std::move(uids), headerPageLimit, [&](std::vector<std::uint32_t> page) {
        return performFetchHeadersForUIDs(path, std::move(page));
    });
    for (const auto& header : headers) {
        if (normalizedMessageID(header.messageId) == normalizedID) matches.push_back(header.uid);
    }
    co_return ascendingUnique(std::move(matches));
}

asio::awaitable<IMAPService::SearchResult> IMAPService::searchConversation(std::vector<std::string> messageIDs,
                                                                           IMAPMailboxAddress path) {
    co_return co_await withOperationGate(performSearchConversation(std::move(messageIDs), std::move(path)));
}

asio::awaitable<IMAPService::SearchResult> IMAPService::performSearchConversation(std::vector<std::string> messageIDs,
                                                                                  IMAPMailboxAddress path) {
    requireSession();
    const auto selected = co_await selectMailbox(std::move(path));
    SearchResult result{selected.uidValidity, {}};
    std::vector<std::string> identifiers;
    for (const auto& identifier : messageIDs) {
        const auto trimmed = ostrel::text::trimWhitespaceAndNewlines(identifier);
        if (!trimmed.empty()) identifiers.emplace_back(trimmed);
    }
    std::sort(identifiers.begin(), identifiers.end());
    identifiers.erase(std::unique(identifiers.begin(), identifiers.end()), identifiers.end());
    if (identifiers.empty()) co_return result;
    if (identifiers.size() > conversationIdentifierLimit) {
        throw VarekError(VarekError::Domain::imap, VarekError::Code::fetchFailed,
                         "Conversation search identifier page exceeds the safety limit");
    }
    std::vector<SearchCriteria> alternatives;
    for (const auto& identifier : identifiers) {
        alternatives.push_back(
            SearchCriteria::disjunction(SearchCriteria::header("Message-ID", identifier),
                                        SearchCriteria::disjunction(SearchCriteria::header("In-Reply-To", identifier),
                                                                    SearchCriteria::header("References", identifier))));
    }
    auto criteria =
        both(joinedAlternatives(std::move(alternatives)), SearchCriteria::flag(SearchCriteria::Kind::undeleted));
    result.uids = ascendingUnique(
        co_await withOperationTimeout("SEARCH_CONVERSATION", 30s, lookupUIDs(requireSession(), std::move(criteria))));
    std::reverse(result.uids.begin(), result.uids.end());
    co_return result;
}

asio::awaitable<IMAPService::SearchResult> IMAPService::searchSmartFolder(model::SmartFolderServerPredicate predicate,
                                                                          IMAPMailboxAddress path) {
    co_return co_await withOperationGate(performSearchSmartFolder(std::move(predicate), std::move(path)));
}

asio::awaitable<IMAPService::SearchResult>
IMAPService::performSearchSmartFolder(model::SmartFolderServerPredicate predicate, IMAPMailboxAddress path) {
    requireSession();
    const auto selected = co_await selectMailbox(std::move(path));
    auto criteria = both(serverCriteria(predicate), SearchCriteria::flag(SearchCriteria::Kind::undeleted));
    SearchResult result{selected.uidValidity, {}};
    result.uids = ascendingUnique(
        co_await withOperationTimeout("SEARCH_SMART_FOLDER", 30s, lookupUIDs(requireSession(), std::move(criteria))));
    std::reverse(result.uids.begin(), result.uids.end());
    co_return result;
}

// ---- mutation observation ---------------------------------------------------------

asio::awaitable<IMAPMessageMutationObservation>
IMAPService::observeMessageMutation(IMAPMessageMutationObservationRequest request) {
    co_return co_await withOperationGate(performObserveMessageMutation(std::move(request)));
}

asio::awaitable<IMAPMessageMutationObservation>
IMAPService::performObserveMessageMutation(IMAPMessageMutationObservationRequest request) {
    IMAPMessageMutationObservation observed;
    const auto source = co_await performSelectMailbox(sourceOf(request));
    observed.sourceUIDValidity = source.uidValidity;
    observed.sourceEpochMatches = !request.sourceUIDValidity || source.uidValidity == request.sourceUIDValidity;
    std::optional<IMAPMessageHeader> sourceHeader;
    if (observed.sourceEpochMatches) {
        for (auto& header : co_await performFetchHeadersForUIDs(sourceOf(request), single(request.sourceUID))) {
            if (header.uid == request.sourceUID) {
                sourceHeader = std::move(header);
                break;
            }
        }
    }
    observed.sourceMessageIDMatches =
        !request.normalizedMessageID ||
        (sourceHeader && normalizedMessageID(sourceHeader->messageId) == request.normalizedMessageID);
    observed.sourceExists = sourceHeader.has_value();
    observed.sourceIsDeleted = sourceHeader && sourceHeader->flags.contains(IMAPMessageFlags::deleted);
    if (!request.destinationMailboxPath) {
        observed.destinationEpochMatches = true;
        co_return observed;
    }
    const auto destinationPath = destinationOf(request);
    const auto destination = co_await performSelectMailbox(destinationPath);
    observed.destinationUIDValidity = destination.uidValidity;
    const auto expected =
        request.destinationUIDValidity ? request.destinationUIDValidity : request.destinationBaselineUIDValidity;
    if (expected && destination.uidValidity != expected) {
        observed.destinationSearchWasAmbiguous = true;
        co_return observed;
    }
    observed.destinationEpochMatches = true;
    if (request.destinationUID) {
        for (const auto& header :
             co_await performFetchHeadersForUIDs(destinationPath, single(*request.destinationUID))) {
            if (header.uid != *request.destinationUID) continue;
            if (!request.normalizedMessageID || normalizedMessageID(header.messageId) == request.normalizedMessageID) {
                observed.destinationCandidateUIDs = {header.uid};
            }
            break;
        }
        co_return observed;
    }
    if (!request.normalizedMessageID) {
        observed.destinationSearchWasAmbiguous = true;
        co_return observed;
    }
    // The plain substring search; the exact comparison follows below, once
    // the baseline is out and the count is known to be small.
    const auto hits = ascendingUnique(co_await withOperationTimeout(
        "SEARCH", 30s,
        lookupUIDs(requireSession(), SearchCriteria::header("Message-ID", *request.normalizedMessageID))));
    std::vector<std::uint32_t> fresh;
    for (const auto uid : hits) {
        if (!request.destinationBaselineUIDs.contains(uid)) fresh.push_back(uid);
    }
    if (fresh.size() > observationCandidateLimit) {
        observed.destinationSearchWasAmbiguous = true;
        co_return observed;
    }
    if (fresh.empty()) co_return observed;
    observed.destinationCandidateUIDs =
        co_await exactMessageIDMatches(destinationPath, std::move(fresh), *request.normalizedMessageID);
    observed.destinationSearchWasAmbiguous = observed.destinationCandidateUIDs.size() > 1;
    co_return observed;
}

asio::awaitable<std::vector<IMAPMessageMutationObservation>>
IMAPService::observeMessageMutations(std::vector<IMAPMessageMutationObservationRequest> requests) {
    co_return co_await withOperationGate(performObserveMessageMutations(std::move(requests)));
}

asio::awaitable<std::vector<IMAPMessageMutationObservation>>
IMAPService::performObserveMessageMutations(std::vector<IMAPMessageMutationObservationRequest> requests) {
    std::vector<IMAPMessageMutationObservation> observed;
    if (requests.empty()) co_return observed;
    if (requests.size() == 1 || !observableTogether(requests)) {
        for (auto& request : requests)
            observed.push_back(co_await performObserveMessageMutation(std::move(request)));
        co_return observed;
    }
    const auto& first = requests.front();
    observed.resize(requests.size());
    const auto source = co_await performSelectMailbox(sourceOf(first));
    const bool sourceEpochMatches = !first.sourceUIDValidity || source.uidValidity == first.sourceUIDValidity;
    std::map<std::uint32_t, IMAPMessageHeader> sourceHeaders;
    if (sourceEpochMatches) {
        std::vector<std::uint32_t> uids;
        for (const auto& request : requests)
            uids.push_back(request.sourceUID);
        auto headers = co_await headersInPages(ascendingUnique(std::move(uids)), headerPageLimit,
                                               [&](std::vector<std::uint32_t> page) {
                                                   return performFetchHeadersForUIDs(sourceOf(first),
                                                                                     std::move(page));
                                               });
        for (auto& header : headers) {
            const auto uid = header.uid;
            sourceHeaders.try_emplace(uid, std::move(header));
        }
    }
    for (std::size_t index = 0; index < requests.size(); ++index) {
        const auto& request = requests[index];
        auto& one = observed[index];
        one.sourceUIDValidity = source.uidValidity;
        one.sourceEpochMatches = sourceEpochMatches;
        const auto header = sourceHeaders.find(request.sourceUID);
        const bool exists = header != sourceHeaders.end();
        one.sourceMessageIDMatches = !request.normalizedMessageID ||
                                     (exists && normalizedMessageID(header->second.messageId) == request.normalizedMessageID);
        one.sourceExists = exists;
        one.sourceIsDeleted = exists && header->second.flags.contains(IMAPMessageFlags::deleted);
        if (!request.destinationMailboxPath) one.destinationEpochMatches = true;
    }
    if (!first.destinationMailboxPath) co_return observed;

    const auto destinationPath = destinationOf(first);
    const auto destination = co_await performSelectMailbox(destinationPath);
    const auto& expected = first.destinationBaselineUIDValidity;
    const bool epochChanged = expected && destination.uidValidity != expected;
    std::vector<std::string> identifiers;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        auto& one = observed[index];
        one.destinationUIDValidity = destination.uidValidity;
        one.destinationEpochMatches = !epochChanged;
        // Without a Message-ID a destination copy cannot be recognised.
        one.destinationSearchWasAmbiguous = epochChanged || !requests[index].normalizedMessageID;
        if (!epochChanged && requests[index].normalizedMessageID)
            identifiers.push_back(*requests[index].normalizedMessageID);
    }
    if (identifiers.empty()) co_return observed;
    const auto matches = co_await exactMessageIDMatchesOf(destinationPath, identifiers,
                                                          observationCandidateLimit * identifiers.size());
    if (!matches) {
        // Too many look-alikes to tell apart together: each on its own.
        observed.clear();
        for (auto& request : requests)
            observed.push_back(co_await performObserveMessageMutation(std::move(request)));
        co_return observed;
    }
    for (std::size_t index = 0; index < requests.size(); ++index) {
        auto& one = observed[index];
        if (one.destinationSearchWasAmbiguous) continue;
        const auto found = matches->find(*requests[index].normalizedMessageID);
        if (found == matches->end()) continue;
        if (found->second.size() > observationCandidateLimit) {
            one.destinationSearchWasAmbiguous = true;
            continue;
        }
        one.destinationCandidateUIDs = found->second;
        one.destinationSearchWasAmbiguous = found->second.size() > 1;
    }
    co_return observed;
}

asio::awaitable<std::optional<std::map<std::string, std::vector<std::uint32_t>>>>
IMAPService::exactMessageIDMatchesOf(IMAPMailboxAddress path, std::vector<std::string> normalizedIDs,
                                     std::size_t hitLimit) {
    std::sort(normalizedIDs.begin(), normalizedIDs.end());
    normalizedIDs.erase(std::unique(normalizedIDs.begin(), normalizedIDs.end()), normalizedIDs.end());
    std::vector<std::uint32_t> hits;
    for (std::size_t start = 0; start < normalizedIDs.size(); start += observationSearchIdentifierLimit) {
        const auto end = std::min(normalizedIDs.size(), start + observationSearchIdentifierLimit);
        std::vector<SearchCriteria> alternatives;
        for (auto index = start; index < end; ++index)
            alternatives.push_back(SearchCriteria::header("Message-ID", normalizedIDs[index]));
        auto criteria = balancedAlternatives(alternatives, 0, alternatives.size());
        const auto found =
            co_await withOperationTimeout("SEARCH", 30s, lookupUIDs(requireSession(), std::move(criteria)));
        hits.insert(hits.end(), found.begin(), found.end());
        if (hits.size() > hitLimit) co_return std::nullopt;
    }
    hits = ascendingUnique(std::move(hits));
    // HEADER matches substrings: only a message's own Message-ID counts.
    std::map<std::string, std::vector<std::uint32_t>> matches;
    const auto headers = co_await headersInPages(std::move(hits), headerPageLimit, [&](std::vector<std::uint32_t> page) {
        return performFetchHeadersForUIDs(path, std::move(page));
    });
    for (const auto& header : headers) {
        const auto id = normalizedMessageID(header.messageId);
        if (id && std::binary_search(normalizedIDs.begin(), normalizedIDs.end(), *id)) matches[*id].push_back(header.uid);
    }
    for (auto& [id, uids] : matches)
        uids = ascendingUnique(std::move(uids));
    co_return matches;
}

// ---- remote drafts ----------------------------------------------------------------

asio::awaitable<IMAPService::AppendedDraft> IMAPService::appendDraftRevision(std::string rawMessage, IMAPMailboxAddress path) {
    co_return co_await withOperationGate(performAppendDraftRevision(std::move(rawMessage), std::move(path)));
}

asio::awaitable<IMAPService::AppendedDraft> IMAPService::performAppendDraftRevision(std::string rawMessage,
                                                                                    IMAPMailboxAddress path) {
    if (!isConnected_ || !server_) {
        throw RemoteDraftTransportError(RemoteDraftTransportError::Case::definitiveFailure,
                                        imapframe::notConnected().errorDescription());
    }
    std::string failure;
    try {
        const auto appended = co_await withOperationTimeout(
            "APPEND_DRAFT", 30s, appendOnSession(server_, std::move(rawMessage), imapframe::serverMailboxName(path)));
        AppendedDraft result{appended.uidValidity, std::nullopt};
        if (!appended.uids.empty()) result.uid = appended.uids.front().value;
        co_return result;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown failure";
    }
    throw RemoteDraftTransportError(RemoteDraftTransportError::Case::ambiguousAppend, failure);
}

asio::awaitable<std::vector<RemoteDraftObservation>> IMAPService::searchDraftRevisions(store::Uuid stableID,
                                                                                       IMAPMailboxAddress path) {
    co_return co_await withOperationGate(performSearchDraftRevisions(stableID, std::move(path)));
}

asio::awaitable<std::vector<RemoteDraftObservation>> IMAPService::performSearchDraftRevisions(store::Uuid stableID,
                                                                                              IMAPMailboxAddress path) {
    requireSession();
    const auto selected = co_await selectMailbox(path);
    if (!selected.uidValidity) throw IMAPDraftSyncError(IMAPDraftSyncError::Case::mailboxEpochChanged);
    const std::uint32_t epoch = *selected.uidValidity;
    auto criteria = both(SearchCriteria::flag(SearchCriteria::Kind::draft),
                         SearchCriteria::header("X-Varek-Draft-ID", stableID.toString()));
    const auto uids = ascendingUnique(
        co_await withOperationTimeout("SEARCH_DRAFT_ID", 30s, lookupUIDs(requireSession(), std::move(criteria))));
    std::vector<RemoteDraftObservation> observations;
    for (std::size_t start = 0; start < uids.size(); start += headerPageLimit) {
        const std::vector<std::uint32_t> page(
            uids.begin() + static_cast<std::ptrdiff_t>(start),
            uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), start + headerPageLimit)));
        auto headers = co_await fetchHeadersForUIDs(path, page);
        std::vector<std::uint32_t> returned;
        for (const auto& header : headers)
            returned.push_back(header.uid);
        std::sort(returned.begin(), returned.end());
        // Every asked UID exactly once: a message gone meanwhile, or one
        // answered twice, leaves the revision set unknown.
        if (returned != page) throw IMAPDraftSyncError(IMAPDraftSyncError::Case::incompleteObservation);
        sortByUID(headers);
        for (const auto& header : headers) {
            observations.push_back(makeRemoteDraftObservation(header, stableID, epoch));
        }
    }
    co_return observations;
}

asio::awaitable<void> IMAPService::deleteMessageWithUIDValidity(RemoteDraftServerBinding binding, IMAPMailboxAddress path) {
    co_await withOperationGate(performDeleteMessageWithUIDValidity(binding, std::move(path)));
}

asio::awaitable<void> IMAPService::performDeleteMessageWithUIDValidity(RemoteDraftServerBinding binding,
                                                                       IMAPMailboxAddress path) {
    const auto selected = co_await selectMailbox(path);
    if (!selected.uidValidity || *selected.uidValidity != binding.uidValidity) {
        throw IMAPDraftSyncError(IMAPDraftSyncError::Case::mailboxEpochChanged);
    }
    co_await deleteMessages(single(binding.uid), std::move(path));
}

// ---- Sent copy --------------------------------------------------------------------

asio::awaitable<std::optional<IMAPMessageHeader>>
IMAPService::fetchHeaderForUID(std::optional<std::uint32_t> expectedUIDValidity, std::optional<std::uint32_t> uid,
                               IMAPMailboxAddress path) {
    co_return co_await withOperationGate(performFetchHeaderForUID(expectedUIDValidity, uid, std::move(path)));
}

asio::awaitable<std::optional<IMAPMessageHeader>>
IMAPService::performFetchHeaderForUID(std::optional<std::uint32_t> expectedUIDValidity,
                                      std::optional<std::uint32_t> uid, IMAPMailboxAddress path) {
    if (!uid) co_return std::nullopt;
    const auto selected = co_await performSelectMailbox(path);
    if (expectedUIDValidity && selected.uidValidity != expectedUIDValidity) co_return std::nullopt;
    for (auto& header : co_await performFetchHeadersForUIDs(std::move(path), single(*uid))) {
        if (header.uid == *uid) co_return std::move(header);
    }
    co_return std::nullopt;
}

} // namespace varek::services
