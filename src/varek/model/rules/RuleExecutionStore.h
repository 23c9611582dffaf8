#pragma once
// Reads and writes rule execution records in bulk for the rule pass after
// synchronisation (main thread, main context), so that a rule in one
// configuration acts at most once on a message.

#include "varek/model/entities/Message.h"
#include "varek/model/rules/MessageRule.h"
#include "varek/model/rules/RuleExecution.h"

#include <functional>
#include <unordered_set>
#include <vector>

namespace varek::model {

class RuleExecutionStore {
public:
    // Id lists in one fetch predicate, and rows read at a time.
    static constexpr std::size_t chunkSize = 250;

    struct Completion {
        Message message;
        MessageRule rule;
        std::string configurationHash;
        Uuid messageID;
        Uuid ruleID;
        MessageRuleAction action = MessageRuleAction::move;
        std::optional<Uuid> targetMailboxID;
    };

    using Fetcher =
        std::function<std::vector<store::ManagedObject*>(store::ObjectContext&, const store::FetchRequest&)>;

    explicit RuleExecutionStore(store::ObjectContext& modelContext);
    // Tests count and fail fetches through their own fetcher.
    RuleExecutionStore(store::ObjectContext& modelContext, Fetcher fetcher);

    store::ObjectContext& modelContext() const { return *modelContext_; }

    // The keys of the stored executions of these messages by these rules:
    // one fetch per pair of id chunks, none when a set is empty. Throws the
    // first fetch error.
    std::unordered_set<RuleExecutionKey> existingExecutions(const std::unordered_set<Uuid>& messageIDs,
                                                            const std::unordered_set<Uuid>& ruleIDs) const;

    // Inserts one execution per new key (the first completion of a key
    // wins), all with the same completion time; completions of deleted
    // objects or of another context are dropped. Does not save: the caller
    // saves with the applied actions. Throws the lookup's fetch error, then
    // inserting nothing.
    void recordCompletions(const std::vector<Completion>& completions);

private:
    store::ObjectContext* modelContext_;
    Fetcher fetcher_;
};

} // namespace varek::model
