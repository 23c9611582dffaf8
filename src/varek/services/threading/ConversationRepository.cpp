#include "varek/services/threading/ConversationRepository.h"

#include "varek/foundation/CancellationError.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/threading/ConversationIdentity.h"
#include "varek/services/search/MailSearchLocalPage.h"
#include "varek/services/threading/ConversationRepositoryError.h"
#include "varek/store/ObjectContext.h"

#include <algorithm>
#include <set>

namespace varek::services {

namespace {

using store::Predicate;
using Error = ConversationRepositoryError;

constexpr std::size_t keyPageSize = 20;
constexpr std::size_t memberPageSize = 128;
constexpr std::size_t idGroupSize = 128;
constexpr std::size_t maximumPageRows = 5000;

std::vector<store::Value> values(const auto& items) {
    std::vector<store::Value> result;
    for (const auto& item : items)
        result.emplace_back(item);
    return result;
}

std::optional<model::EmailAccount> accountRecordOf(const model::Message& message) {
    const auto mailbox = message.mailbox();
    return mailbox ? mailbox->account() : std::nullopt;
}

std::optional<ConversationFailure> identityFailure(const model::Message& message, const Uuid& accountID) {
    const auto version = message.conversationIdentityVersionRaw();
    const auto mailbox = message.mailbox();
    if (version == 1 || !mailbox) return std::nullopt;
    return ConversationFailure{accountID, mailbox->id(), mailbox->path(),
                               Error::description(version == 0 ? Error::Case::conversationIndexingIncomplete
                                                               : Error::Case::conversationIdentityNeedsReview)};
}

ConversationEntryID entryID(const model::Message& member) {
    if (auto normalized = model::normalizedMessageID(member.messageId()))
        return {ConversationEntryID::MessageID{std::move(*normalized)}};
    if (auto key = storedRemoteKey(member)) return {*key};
    return {ConversationEntryID::Local{member.id()}};
}

} // namespace

void ConversationRepository::countFetch(std::size_t rows) {
    ++metrics_.fetchRequestCount;
    metrics_.fetchedMessageCount += static_cast<std::int64_t>(rows);
    metrics_.largestFetchResult = std::max(metrics_.largestFetchResult, static_cast<std::int64_t>(rows));
}

ConversationSnapshot ConversationRepository::localSnapshot(const model::Message& seed) {
    metrics_ = {};
    const auto account = accountRecordOf(seed);
    if (!account) throw Error(Error::Case::missingAccount);
    const auto scope = conversationScopeMailboxIDs(*account, seed);
    const auto members = localMembers(account->id(), scope, seed);
    return makeSnapshot(account->id(), seed, members, {});
}

ConversationActionSnapshot ConversationRepository::localActionSnapshot(const model::Message& seed,
                                                                       const ConversationScopeIDs& scope) {
    metrics_ = {};
    const auto account = actionScopeAccount(seed, scope);
    const Uuid accountID = account.id();
    if (auto failure = unindexedScopeFailure(accountID, scope)) return {accountID, {seed}, {*failure}};
    if (auto failure = seedIdentityFailure(seed, accountID)) return {accountID, {seed}, {*failure}};
    auto members = localMembers(accountID, scope, seed);
    auto failure = memberIdentityFailure(members, accountID);
    ConversationActionSnapshot snapshot{accountID, std::move(members), {}};
    if (failure) snapshot.failures.push_back(*failure);
    return snapshot;
}

std::optional<ConversationFailure> ConversationRepository::unindexedScopeFailure(const Uuid& accountID,
                                                                                 const ConversationScopeIDs& scope) {
    if (scope.empty()) return std::nullopt;
    store::FetchRequest probe(
        "Message",
        Predicate::allOf({Predicate::equal("mailbox.account.id", accountID), Predicate::in("mailbox.id", values(scope)),
                          Predicate::equal("isDeletedFlag", false), notPendingDeletion(),
                          Predicate::notEqual("conversationIdentityVersionRaw", std::int64_t{1}),
                          Predicate::notEqual("conversationIdentityVersionRaw", std::int64_t{2})}),
        {{"id", true}});
    probe.limit = 1;
    probe.batchSize = 1;
    const auto rows = context_.fetch(probe);
    ++metrics_.fetchRequestCount;
    if (rows.empty()) return std::nullopt;
    const auto mailbox = model::Message(*rows.front()).mailbox();
    if (!mailbox) return std::nullopt;
    return ConversationFailure{accountID, mailbox->id(), mailbox->path(),
                               Error::description(Error::Case::conversationIndexingIncomplete)};
}

std::optional<ConversationFailure> ConversationRepository::seedIdentityFailure(const model::Message& seed,
                                                                               const Uuid& accountID) {
    return identityFailure(seed, accountID);
}

std::optional<ConversationFailure> ConversationRepository::memberIdentityFailure(std::vector<model::Message> members,
                                                                                 const Uuid& accountID) {
    std::sort(members.begin(), members.end(), precedesInConversation);
    for (const auto& member : members)
        if (auto failure = identityFailure(member, accountID)) return failure;
    return std::nullopt;
}

ConversationMembershipState ConversationRepository::beginExpansion(const model::Message& seed) {
    ConversationMembershipState state;
    state.knownKeys = conversationKeys(seed);
    if (state.knownKeys.size() > ConversationLimits::maximumKeys) throw Error(Error::Case::conversationTooLarge);
    state.members.emplace(seed.id(), seed);
    return state;
}

std::vector<model::Message> ConversationRepository::sortedMembers(const ConversationMembershipState& state) {
    std::vector<model::Message> members;
    members.reserve(state.members.size());
    for (const auto& [id, member] : state.members)
        members.push_back(member);
    std::sort(members.begin(), members.end(), precedesInConversation);
    return members;
}

std::vector<model::Message> ConversationRepository::localMembers(const Uuid& accountID,
                                                                 const ConversationScopeIDs& scope,
                                                                 const model::Message& seed) {
    const auto mailboxes = scopeMailboxes(accountID, scope);
    auto state = beginExpansion(seed);
    while (auto page = nextKeyPage(state))
        absorbConnectedMessages(fetchKeyPageMembers(mailboxes, std::move(*page)), state);
    return sortedMembers(state);
}

asio::awaitable<std::vector<model::Message>>
ConversationRepository::loadLocalMembers(Uuid accountID, ConversationScopeIDs scope, model::Message seed) {
    const auto mailboxes = scopeMailboxes(accountID, scope);
    auto state = beginExpansion(seed);
    while (auto page = nextKeyPage(state)) {
        co_await foundation::throwIfCancelled();
        absorbConnectedMessages(fetchKeyPageMembers(mailboxes, std::move(*page)), state);
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    co_return sortedMembers(state);
}

std::vector<model::Mailbox> ConversationRepository::scopeMailboxes(const Uuid& accountID,
                                                                   const ConversationScopeIDs& scope) {
    if (scope.empty()) return {};
    store::FetchRequest request("Mailbox",
                                Predicate::equal("account.id", accountID) && Predicate::in("id", values(scope)));
    request.limit = scope.size();
    std::vector<model::Mailbox> mailboxes;
    for (auto* row : context_.fetch(request))
        mailboxes.emplace_back(*row);
    ++metrics_.fetchRequestCount;
    return mailboxes;
}

std::optional<std::vector<std::string>> ConversationRepository::nextKeyPage(ConversationMembershipState& state) {
    if (state.knownKeys.size() > ConversationLimits::maximumKeys) throw Error(Error::Case::conversationTooLarge);
    std::set<std::string> pending;
    for (const auto& key : state.knownKeys)
        if (!state.queriedKeys.contains(key)) pending.insert(key);
    if (pending.empty()) return std::nullopt;
    std::vector<std::string> page;
    for (auto it = pending.begin(); it != pending.end() && page.size() < keyPageSize; ++it)
        page.push_back(*it);
    state.queriedKeys.insert(page.begin(), page.end());
    ++metrics_.frontierPageCount;
    return page;
}

std::vector<model::Message> ConversationRepository::fetchKeyPageMembers(const std::vector<model::Mailbox>& mailboxes,
                                                                        std::vector<std::string> page) {
    if (mailboxes.empty() || page.empty()) return {};
    std::sort(page.begin(), page.end());
    std::vector<std::string> messageIDs;
    for (const auto& key : page) {
        messageIDs.push_back(key);
        messageIDs.push_back("<" + key + ">");
    }
    std::vector<std::string> threadIDs = page;
    const auto account = mailboxes.front().account();
    if (account) {
        const std::string prefix = "account:" + account->id().toString() + ":";
        for (const auto& key : page)
            threadIDs.push_back(prefix + key);
    }
    RowMap rows;
    if (account) {
        const auto ids = indexedMessageIDs(account->id(), page);
        for (std::size_t start = 0; start < ids.size(); start += idGroupSize) {
            const auto end = ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + idGroupSize));
            const std::vector<Uuid> group(ids.begin() + static_cast<std::ptrdiff_t>(start), end);
            fetchMembersInPages(mailboxes, Predicate::in("id", values(group)), rows);
        }
    }
    fetchMembersInPages(mailboxes, Predicate::in("threadId", values(threadIDs)), rows);
    fetchMembersInPages(mailboxes, Predicate::in("messageId", values(messageIDs)), rows);
    std::vector<model::Message> found;
    found.reserve(rows.size());
    for (auto& [id, row] : rows)
        found.push_back(row);
    return found;
}

std::vector<Uuid> ConversationRepository::indexedMessageIDs(const Uuid& accountID,
                                                            const std::vector<std::string>& page) {
    store::FetchRequest request("ConversationIdentifier", Predicate::equal("accountID", accountID) &&
                                                              Predicate::in("normalizedValue", values(page)));
    // One message has at most one row per key, so this many rows always
    // show whether more than the allowed number of messages share the page.
    request.limit = (maximumPageRows + 1) * page.size();
    std::unordered_set<Uuid> ids;
    for (const auto& row : context_.fetchValues(request, {"messageID"}))
        if (const auto* id = std::get_if<Uuid>(&row.front())) ids.insert(*id);
    ++metrics_.fetchRequestCount;
    if (ids.size() > maximumPageRows) throw Error(Error::Case::conversationTooLarge);
    return {ids.begin(), ids.end()};
}

void ConversationRepository::fetchMembersInPages(const std::vector<model::Mailbox>& mailboxes, Predicate extra,
                                                 RowMap& rows) {
    std::vector<store::Value> mailboxIDs;
    for (const auto& mailbox : mailboxes)
        mailboxIDs.emplace_back(mailbox.id());
    const Predicate predicate =
        Predicate::allOf({Predicate::in("mailbox.id", std::move(mailboxIDs)), Predicate::equal("isDeletedFlag", false),
                          notPendingDeletion(), std::move(extra)});
    for (std::size_t offset = 0;; offset += memberPageSize) {
        store::FetchRequest request("Message", predicate, {{"id", true}});
        request.limit = memberPageSize;
        request.batchSize = memberPageSize;
        request.offset = offset;
        const auto page = context_.fetch(request);
        countFetch(page.size());
        for (auto* row : page) {
            model::Message message(*row);
            rows.insert_or_assign(message.id(), message);
        }
        if (rows.size() > maximumPageRows) throw Error(Error::Case::conversationTooLarge);
        if (page.size() != memberPageSize) return;
    }
}

ConversationSnapshot ConversationRepository::makeSnapshot(const Uuid& accountID, const model::Message& seed,
                                                          const std::vector<model::Message>& members,
                                                          std::vector<ConversationFailure> failures) const {
    std::unordered_map<ConversationEntryID, std::vector<model::Message>> groups;
    for (const auto& member : members)
        groups[entryID(member)].push_back(member);
    ConversationSnapshot snapshot{accountID, {}, std::move(failures)};
    for (auto& [id, copies] : groups) {
        std::stable_sort(copies.begin(), copies.end(), [&](const model::Message& a, const model::Message& b) {
            return rowPreferenceKey(a, seed) < rowPreferenceKey(b, seed);
        });
        ConversationEntry entry{id, copies.front(), {}};
        for (const auto& copy : copies)
            if (auto key = storedRemoteKey(copy)) entry.remoteKeys.insert(*key);
        snapshot.entries.push_back(std::move(entry));
    }
    std::sort(snapshot.entries.begin(), snapshot.entries.end(), [](const auto& a, const auto& b) {
        const auto da = a.message.dateOrDistantPast();
        const auto db = b.message.dateOrDistantPast();
        if (da != db) return da < db;
        return a.id.orderingText() < b.id.orderingText();
    });
    return snapshot;
}

} // namespace varek::services
