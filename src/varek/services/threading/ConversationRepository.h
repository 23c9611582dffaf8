#pragma once
// Resolves the whole conversation of one message within its account from
// the stored rows: starting from the seed's keys it queries the store for
// rows sharing a key, twenty keys at a time, and absorbs the connected ones
// until no key is left unqueried. With a server provider it also searches
// the scope's server mailboxes for the conversation's identifiers and stores
// the messages found there as rows. Main thread, main store context; the
// repository must outlive the operations it runs.

#include "varek/foundation/Async.h"
#include "varek/services/threading/ConversationMembership.h"
#include "varek/services/threading/ConversationScope.h"
#include "varek/services/threading/ConversationServerLookup.h"
#include "varek/services/threading/ConversationValues.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varek::store {
class ObjectContext;
}

namespace varek::services {

// What the conversation reader and the conversation-wide actions ask of a
// repository.
class ConversationRepositoryProviding {
public:
    virtual ~ConversationRepositoryProviding() = default;
    virtual ConversationSnapshot localSnapshot(const model::Message& seed) = 0;
    virtual asio::awaitable<ConversationSnapshot> loadSnapshot(model::Message seed) = 0;
    virtual ConversationActionSnapshot localActionSnapshot(const model::Message& seed,
                                                           const ConversationScopeIDs& scope) = 0;
    virtual asio::awaitable<ConversationActionSnapshot> loadActionSnapshot(model::Message seed,
                                                                           ConversationScopeIDs scope) = 0;
};

class ConversationRepository : public ConversationRepositoryProviding {
public:
    explicit ConversationRepository(store::ObjectContext& modelContext,
                                    std::shared_ptr<ConversationServerProviding> serverProvider = nullptr)
        : context_(modelContext), serverProvider_(std::move(serverProvider)) {}

    const std::shared_ptr<ConversationServerProviding>& serverProvider() const { return serverProvider_; }

    // Stored rows only; throws ConversationRepositoryError (missingAccount,
    // conversationTooLarge) or the store's error.
    ConversationSnapshot localSnapshot(const model::Message& seed) override;
    // Stored rows and the scope's server mailboxes; a mailbox that fails
    // comes back in `failures`. Throws missingAccount, serverUnavailable, or
    // what ends the server lookup.
    asio::awaitable<ConversationSnapshot> loadSnapshot(model::Message seed) override;
    // The seed alone with a failure while the scope, the seed or a member is
    // not (reliably) indexed.
    ConversationActionSnapshot localActionSnapshot(const model::Message& seed,
                                                   const ConversationScopeIDs& scope) override;
    // The same with the scope's server mailboxes; without a server provider
    // every target mailbox is reported unreachable. Throws missingAccount,
    // invalidActionScope or what the server lookup ends with.
    asio::awaitable<ConversationActionSnapshot> loadActionSnapshot(model::Message seed,
                                                                   ConversationScopeIDs scope) override;

    std::vector<model::Message> localMembers(const Uuid& accountID, const ConversationScopeIDs& scope,
                                             const model::Message& seed);
    // The same expansion without holding the thread: checks for cancellation
    // before each key page's queries and yields after each page.
    asio::awaitable<std::vector<model::Message>> loadLocalMembers(Uuid accountID, ConversationScopeIDs scope,
                                                                  model::Message seed);
    std::optional<ConversationFailure> unindexedScopeFailure(const Uuid& accountID, const ConversationScopeIDs& scope);
    static std::optional<ConversationFailure> seedIdentityFailure(const model::Message& seed, const Uuid& accountID);
    static std::optional<ConversationFailure> memberIdentityFailure(std::vector<model::Message> members,
                                                                    const Uuid& accountID);
    ConversationSnapshot makeSnapshot(const Uuid& accountID, const model::Message& seed,
                                      const std::vector<model::Message>& members,
                                      std::vector<ConversationFailure> failures) const;

    // The server lookup: search passes over `targets` until no mailbox has
    // an identifier left it was not searched for. Throws what the local
    // expansion or the final save throws, and CancellationError; the
    // problems of one mailbox become its failure.
    struct ServerLookupResult {
        std::vector<model::Message> members;
        std::vector<ConversationFailure> failures;
    };
    asio::awaitable<ServerLookupResult> hydrateFromServer(model::Message seed, Uuid accountID,
                                                          ConversationScopeIDs scope,
                                                          std::vector<MailSearchTarget> targets,
                                                          std::shared_ptr<ConversationServerProviding> provider);

    // Stores one page of validated hits as rows of the target's mailbox
    // (refreshing the row a UID already has) and saves. Throws
    // MailSearchProviderError (targetUnavailable), ConversationRepositoryError
    // (mailboxEpochChanged, conversationTooLarge), the identity index's or
    // the save's error; rows changed before a failure stay unsaved.
    void materializeServerHits(const std::vector<ConversationServerHit>& hits, const MailSearchTarget& target,
                               std::optional<std::uint32_t> uidValidity);
    // Writes a server header into a row, keeping local state that still
    // waits for the server (a pending read change or flag change).
    void applyServerHeader(const IMAPMessageHeader& header, model::Message& row);

    const ConversationLocalQueryMetrics& localQueryMetrics() const { return metrics_; }
    void resetLocalQueryMetrics() { metrics_ = {}; }

private:
    using RowMap = std::unordered_map<Uuid, model::Message>;

    ConversationMembershipState beginExpansion(const model::Message& seed);
    static std::vector<model::Message> sortedMembers(const ConversationMembershipState& state);
    std::vector<model::Mailbox> scopeMailboxes(const Uuid& accountID, const ConversationScopeIDs& scope);
    std::optional<std::vector<std::string>> nextKeyPage(ConversationMembershipState& state);
    std::vector<model::Message> fetchKeyPageMembers(const std::vector<model::Mailbox>& mailboxes,
                                                    std::vector<std::string> page);
    std::vector<Uuid> indexedMessageIDs(const Uuid& accountID, const std::vector<std::string>& page);
    void fetchMembersInPages(const std::vector<model::Mailbox>& mailboxes, store::Predicate extra, RowMap& rows);
    void countFetch(std::size_t rows);

    class ServerLookup;

    store::ObjectContext& context_;
    std::shared_ptr<ConversationServerProviding> serverProvider_;
    ConversationLocalQueryMetrics metrics_;
};

} // namespace varek::services
