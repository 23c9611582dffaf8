#include "varek/model/rules/RuleExecutionStore.h"

#include <algorithm>

namespace varek::model {

namespace {

std::vector<std::vector<store::Value>> chunks(const std::unordered_set<Uuid>& ids, std::size_t size) {
    std::vector<std::vector<store::Value>> result;
    for (const auto& id : ids) {
        if (result.empty() || result.back().size() == size) {
            result.emplace_back();
        }
        result.back().emplace_back(id);
    }
    return result;
}

bool belongsTo(store::ManagedObject& object, const store::ObjectContext& context) {
    return object.context() == &context && !object.isDeleted();
}

} // namespace

RuleExecutionStore::RuleExecutionStore(store::ObjectContext& modelContext)
    : RuleExecutionStore(modelContext, [](store::ObjectContext& context, const store::FetchRequest& request) {
          return context.fetch(request);
      }) {}

RuleExecutionStore::RuleExecutionStore(store::ObjectContext& modelContext, Fetcher fetcher)
    : modelContext_(&modelContext), fetcher_(std::move(fetcher)) {}

std::unordered_set<RuleExecutionKey>
RuleExecutionStore::existingExecutions(const std::unordered_set<Uuid>& messageIDs,
                                       const std::unordered_set<Uuid>& ruleIDs) const {
    std::unordered_set<RuleExecutionKey> keys;
    if (messageIDs.empty() || ruleIDs.empty()) {
        return keys;
    }
    const auto ruleChunks = chunks(ruleIDs, chunkSize);
    for (const auto& messageChunk : chunks(messageIDs, chunkSize)) {
        for (const auto& ruleChunk : ruleChunks) {
            store::FetchRequest request(std::string(RuleExecution::entityName),
                                        store::Predicate::in("messageID", messageChunk) &&
                                            store::Predicate::in("ruleID", ruleChunk));
            request.batchSize = chunkSize;
            for (auto* object : fetcher_(*modelContext_, request)) {
                keys.insert(RuleExecution(*object).key());
            }
        }
    }
    return keys;
}

void RuleExecutionStore::recordCompletions(const std::vector<Completion>& completions) {
    std::vector<std::pair<RuleExecutionKey, const Completion*>> kept;
    std::unordered_set<RuleExecutionKey> seen;
    std::unordered_set<Uuid> messageIDs, ruleIDs;
    for (const auto& completion : completions) {
        if (!belongsTo(completion.message.object(), *modelContext_) ||
            !belongsTo(completion.rule.object(), *modelContext_)) {
            continue;
        }
        RuleExecutionKey key{completion.messageID, completion.ruleID, completion.configurationHash};
        if (!seen.insert(key).second) {
            continue;
        }
        messageIDs.insert(key.messageID);
        ruleIDs.insert(key.ruleID);
        kept.emplace_back(std::move(key), &completion);
    }
    const auto existing = existingExecutions(messageIDs, ruleIDs);
    const auto completedAt = store::now();
    for (const auto& [key, completion] : kept) {
        if (existing.contains(key)) {
            continue;
        }
        auto execution = RuleExecution::insert(*modelContext_);
        execution.setMessageID(key.messageID);
        execution.setRuleID(key.ruleID);
        execution.setConfigurationHash(key.configurationHash);
        execution.setActionRaw(std::string(rawValue(completion->action)));
        execution.setTargetMailboxID(completion->targetMailboxID);
        execution.setCompletedAt(completedAt);
        execution.object().setToOne("message", &completion->message.object());
        execution.object().setToOne("rule", &completion->rule.object());
    }
}

} // namespace varek::model
