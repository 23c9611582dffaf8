#include "varek/services/threading/ConversationServerLookup.h"

#include "varek/foundation/CancellationError.h"
#include "varek/services/imap/IMAPIdleSteps.h"
#include "varek/foundation/PerformanceSignposts.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/threading/ConversationIdentity.h"
#include "varek/services/search/MailSearchHitResolution.h"
#include "varek/services/threading/ConversationRepository.h"
#include "varek/services/threading/ConversationRepositoryError.h"
#include "varek/store/ObjectContext.h"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>

namespace varek::services {

namespace {

using Error = ConversationRepositoryError;
using Limits = ConversationServerLimits;

std::string descriptionOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& known) {
        return known.what();
    } catch (...) {
        return {};
    }
}

ConversationFailure failureOf(const MailSearchTarget& target, std::string message) {
    return {target.accountID, target.mailboxID, target.mailboxPath, std::move(message)};
}

} // namespace

ConversationKeys identifierKeysOfHeaders(const std::vector<IMAPMessageHeader>& headers) {
    ConversationKeys keys;
    for (const auto& header : headers) {
        const auto identity = model::computeConversationIdentity(header.messageId, header.inReplyTo, header.references);
        if (identity) keys.insert(identity->identifiers.begin(), identity->identifiers.end());
    }
    return keys;
}

std::vector<ConversationServerHit> validatedServerHits(const std::vector<ConversationServerHit>& hits,
                                                       const std::unordered_set<std::uint32_t>& requestedUIDs,
                                                       std::optional<std::uint32_t> uidValidity,
                                                       const MailSearchTarget& target) {
    std::unordered_set<std::uint32_t> returned;
    for (const auto& hit : hits) {
        const auto& key = hit.key;
        if (key.accountID != target.accountID || key.mailboxID != target.mailboxID || key.uidValidity != uidValidity ||
            key.uid != hit.header.uid || !requestedUIDs.contains(key.uid))
            throw Error(Error::Case::invalidRemoteIdentity);
        returned.insert(key.uid);
    }
    if (returned != requestedUIDs) throw Error(Error::Case::incompleteServerResponse);
    std::vector<ConversationServerHit> unique;
    std::unordered_set<RemoteMessageKey> seen;
    for (const auto& hit : hits)
        if (seen.insert(hit.key).second) unique.push_back(hit);
    return unique;
}

// The working state of one lookup; the repository keeps none of it.
class ConversationRepository::ServerLookup {
public:
    ServerLookup(ConversationRepository& repository, model::Message seed, Uuid accountID, ConversationScopeIDs scope,
                 std::vector<MailSearchTarget> targets, std::shared_ptr<ConversationServerProviding> provider)
        : repository_(repository), seed_(std::move(seed)), accountID_(accountID), scope_(std::move(scope)),
          targets_(std::move(targets)), provider_(std::move(provider)) {}

    asio::awaitable<ServerLookupResult> run() {
        members_ = co_await repository_.loadLocalMembers(accountID_, scope_, seed_);
        knownIdentifiers_ = identifierKeysOfMessages(members_);
        for (const auto& member : members_)
            if (auto key = storedRemoteKey(member)) knownKeys_.insert(*key);
        unkeyedMemberCount_ = members_.size() - knownKeys_.size();
        if (knownIdentifiers_.empty()) {
            ServerLookupResult result{members_, {}};
            const auto text = Error::description(Error::Case::unverifiableConversation);
            for (const auto& target : targets_)
                result.failures.push_back(failureOf(target, text));
            co_return result;
        }
        co_await foundation::throwIfCancelled();
        while (true) {
            const bool searched = co_await searchPass();
            members_ = co_await repository_.loadLocalMembers(accountID_, scope_, seed_);
            knownIdentifiers_.merge(identifierKeysOfMessages(members_));
            if (!searched || !anyTargetHasPendingIdentifiers()) break;
            co_await foundation::throwIfCancelled();
        }
        if (repository_.context_.hasChanges()) repository_.context_.save();
        co_return ServerLookupResult{std::move(members_), std::move(failures_)};
    }

private:
    std::set<std::string> pendingIdentifiers(const Uuid& mailboxID) const {
        std::set<std::string> pending;
        const auto searched = searchedIdentifiers_.find(mailboxID);
        for (const auto& identifier : knownIdentifiers_)
            if (searched == searchedIdentifiers_.end() || !searched->second.contains(identifier))
                pending.insert(identifier);
        return pending;
    }

    bool anyTargetHasPendingIdentifiers() const {
        for (const auto& target : targets_)
            if (!failedMailboxes_.contains(target.mailboxID) && !pendingIdentifiers(target.mailboxID).empty())
                return true;
        return false;
    }

    // Whether the pass sent at least one identifier search.
    asio::awaitable<bool> searchPass() {
        bool searched = false;
        for (const auto& target : targets_) {
            if (failedMailboxes_.contains(target.mailboxID)) continue;
            const auto pending = pendingIdentifiers(target.mailboxID);
            if (pending.empty()) continue;
            searched = true;
            const std::vector<std::string> sorted(pending.begin(), pending.end());
            std::exception_ptr failure;
            try {
                for (std::size_t start = 0; start < sorted.size(); start += Limits::identifiersPerSearch) {
                    const auto end = std::min(sorted.size(), start + Limits::identifiersPerSearch);
                    std::vector<std::string> page(sorted.begin() + static_cast<std::ptrdiff_t>(start),
                                                  sorted.begin() + static_cast<std::ptrdiff_t>(end));
                    co_await identifierPage(target, std::move(page));
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                if (IMAPIdleSteps::isCancellation(failure)) throw foundation::CancellationError();
                failures_.push_back(failureOf(target, descriptionOf(failure)));
                failedMailboxes_.insert(target.mailboxID);
            }
        }
        co_return searched;
    }

    asio::awaitable<void> identifierPage(const MailSearchTarget& target, std::vector<std::string> page) {
        co_await foundation::throwIfCancelled();
        searchedIdentifiers_[target.mailboxID].insert(page.begin(), page.end());
        const MailSearchServerIndex index = co_await provider_->fetchConversationIdentifierPage(std::move(page), target);
        if (target.uidValidity && index.uidValidity && *target.uidValidity != *index.uidValidity)
            throw Error(Error::Case::mailboxEpochChanged);
        if (index.uids.size() > Limits::uidsPerSearchResult) throw Error(Error::Case::conversationTooLarge);
        std::vector<std::uint32_t> uids = index.uids;
        std::sort(uids.begin(), uids.end(), std::greater<>());
        uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
        std::vector<std::uint32_t> fresh;
        for (const auto uid : uids) {
            const RemoteMessageKey key{target.accountID, target.mailboxID, index.uidValidity, uid};
            knownKeys_.insert(key);
            if (requestedKeys_.insert(key).second) fresh.push_back(uid);
        }
        if (unkeyedMemberCount_ + knownKeys_.size() > Limits::conversationSize)
            throw Error(Error::Case::conversationTooLarge);
        for (std::size_t start = 0; start < fresh.size(); start += Limits::uidsPerHeaderPage) {
            const auto end = std::min(fresh.size(), start + Limits::uidsPerHeaderPage);
            std::vector<std::uint32_t> uidPage(fresh.begin() + static_cast<std::ptrdiff_t>(start),
                                               fresh.begin() + static_cast<std::ptrdiff_t>(end));
            co_await headerPage(target, std::move(uidPage), index.uidValidity);
        }
    }

    asio::awaitable<void> headerPage(const MailSearchTarget& target, std::vector<std::uint32_t> uids,
                                     std::optional<std::uint32_t> uidValidity) {
        co_await foundation::throwIfCancelled();
        const std::unordered_set<std::uint32_t> requested(uids.begin(), uids.end());
        const auto hits = co_await provider_->fetchConversationHeaderPage(std::move(uids), uidValidity, target);
        const auto valid = validatedServerHits(hits, requested, uidValidity, target);
        repository_.materializeServerHits(valid, target, uidValidity);
        std::vector<IMAPMessageHeader> headers;
        headers.reserve(valid.size());
        for (const auto& hit : valid)
            headers.push_back(hit.header);
        knownIdentifiers_.merge(identifierKeysOfHeaders(headers));
        if (knownIdentifiers_.size() > Limits::knownIdentifiers) throw Error(Error::Case::conversationTooLarge);
    }

    ConversationRepository& repository_;
    model::Message seed_;
    Uuid accountID_;
    ConversationScopeIDs scope_;
    std::vector<MailSearchTarget> targets_;
    std::shared_ptr<ConversationServerProviding> provider_;

    std::vector<model::Message> members_;
    ConversationKeys knownIdentifiers_;
    std::unordered_map<Uuid, std::unordered_set<std::string>> searchedIdentifiers_;
    std::unordered_set<Uuid> failedMailboxes_;
    std::unordered_set<RemoteMessageKey> knownKeys_;
    std::unordered_set<RemoteMessageKey> requestedKeys_;
    std::size_t unkeyedMemberCount_ = 0;
    std::vector<ConversationFailure> failures_;
};

asio::awaitable<ConversationRepository::ServerLookupResult>
ConversationRepository::hydrateFromServer(model::Message seed, Uuid accountID, ConversationScopeIDs scope,
                                          std::vector<MailSearchTarget> targets,
                                          std::shared_ptr<ConversationServerProviding> provider) {
    ServerLookup lookup(*this, std::move(seed), accountID, std::move(scope), std::move(targets), std::move(provider));
    co_return co_await lookup.run();
}

asio::awaitable<ConversationSnapshot> ConversationRepository::loadSnapshot(model::Message seed) {
    foundation::SignpostScope interval(foundation::PerformanceInterval::conversationHydration);
    metrics_ = {};
    const auto mailbox = seed.mailbox();
    const auto account = mailbox ? mailbox->account() : std::nullopt;
    if (!account) throw Error(Error::Case::missingAccount);
    if (!serverProvider_) throw Error(Error::Case::serverUnavailable);
    const Uuid accountID = account->id();
    auto scope = conversationScopeMailboxIDs(*account, seed);
    const auto targets = conversationSearchTargets(*account, scope);
    std::vector<MailSearchTarget> serverTargets;
    for (const auto& target : targets)
        if (target.searchesServer) serverTargets.push_back(target);
    auto lookup = co_await hydrateFromServer(seed, accountID, scope, std::move(serverTargets), serverProvider_);
    if (!account->isLocalArchive()) {
        const auto text = Error::description(Error::Case::serverUnavailable);
        for (const auto& target : targets)
            if (!target.searchesServer) lookup.failures.push_back(failureOf(target, text));
    }
    co_return makeSnapshot(accountID, seed, lookup.members, std::move(lookup.failures));
}

} // namespace varek::services
