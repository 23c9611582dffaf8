#pragma once
// Resolves the whole conversation of one message within its account from
// the stored rows: starting from the seed's keys it queries the store for
// rows sharing a key, twenty keys at a time, and absorbs the connected ones
// until no key is left unqueried. Main thread, main store context.

#include "varek/foundation/Async.h"
#include "varek/services/threading/ConversationMembership.h"
#include "varek/services/threading/ConversationScope.h"
#include "varek/services/threading/ConversationValues.h"

#include <optional>
#include <string>
#include <vector>

namespace varek::store {
class ObjectContext;
}

namespace varek::services {

class ConversationRepository {
public:
    explicit ConversationRepository(store::ObjectContext& modelContext) : context_(modelContext) {}

    // Stored rows only; throws ConversationRepositoryError (missingAccount,
    // conversationTooLarge) or the store's error.
    ConversationSnapshot localSnapshot(const model::Message& seed);
    // The seed alone with a failure while the scope, the seed or a member is
    // not (reliably) indexed.
    ConversationActionSnapshot localActionSnapshot(const model::Message& seed, const ConversationScopeIDs& scope);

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

    store::ObjectContext& context_;
    ConversationLocalQueryMetrics metrics_;
};

} // namespace varek::services
