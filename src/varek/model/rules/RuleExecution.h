#pragma once
// The record of one rule action applied to a message (entity
// "RuleExecution"), keyed by message, rule and the rule's configuration
// hash; never changed after insertion, gone with its message or rule.

#include "varek/model/entities/StoredEntity.h"
#include "varek/model/rules/MessageRule.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include <functional>
#include <string>

namespace varek::model {

struct RuleExecutionKey {
    Uuid messageID;
    Uuid ruleID;
    std::string configurationHash;

    friend bool operator==(const RuleExecutionKey&, const RuleExecutionKey&) = default;
};

class RuleExecution {
public:
    static constexpr std::string_view entityName = "RuleExecution";

    explicit RuleExecution(store::ManagedObject& object) : object_(object) {}
    // With a fresh random id.
    static RuleExecution insert(store::ObjectContext& context) {
        return RuleExecution(insertEntity(context, entityName));
    }

    store::ManagedObject& object() const { return *object_; }

    Uuid id() const { return object_->get(store::keys::ruleExecution::id); }
    Uuid messageID() const { return object_->get(store::keys::ruleExecution::messageID); }
    void setMessageID(const Uuid& value) { object_->set(store::keys::ruleExecution::messageID, value); }
    Uuid ruleID() const { return object_->get(store::keys::ruleExecution::ruleID); }
    void setRuleID(const Uuid& value) { object_->set(store::keys::ruleExecution::ruleID, value); }
    std::string configurationHash() const {
        return requiredText(*object_, store::keys::ruleExecution::configurationHash);
    }
    void setConfigurationHash(std::string value) {
        object_->set(store::keys::ruleExecution::configurationHash, std::move(value));
    }
    std::string actionRaw() const { return requiredText(*object_, store::keys::ruleExecution::actionRaw); }
    void setActionRaw(std::string value) { object_->set(store::keys::ruleExecution::actionRaw, std::move(value)); }
    std::optional<Uuid> targetMailboxID() const {
        return object_->optional(store::keys::ruleExecution::targetMailboxID);
    }
    void setTargetMailboxID(std::optional<Uuid> value) {
        object_->set(store::keys::ruleExecution::targetMailboxID, value);
    }
    store::Date completedAt() const { return object_->get(store::keys::ruleExecution::completedAt); }
    void setCompletedAt(store::Date value) { object_->set(store::keys::ruleExecution::completedAt, value); }

    RuleExecutionKey key() const { return {messageID(), ruleID(), configurationHash()}; }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model

template <>
struct std::hash<varek::model::RuleExecutionKey> {
    std::size_t operator()(const varek::model::RuleExecutionKey& key) const noexcept {
        std::size_t seed = std::hash<varek::store::Uuid>{}(key.messageID);
        seed ^= std::hash<varek::store::Uuid>{}(key.ruleID) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        seed ^= std::hash<std::string>{}(key.configurationHash) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
