#pragma once
// A user-defined filter (entity "MessageRule"): conditions of which all or
// any must hold and one action for the messages that satisfy them. The
// configuration hash identifies what the rule does, so a rule acts once per
// configuration on a message. Nothing here saves; callers save.

#include "varek/model/entities/StoredEntity.h"
#include "varek/model/rules/RuleCondition.h"
#include "varek/store/persistence/ConfigEntityKeys.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace varek::model {

class Message;

enum class MessageRuleAction { move, markRead, markUnread, flag, unflag, junk };

std::string_view rawValue(MessageRuleAction action);
// Exact and case-sensitive; any other text gives none.
std::optional<MessageRuleAction> messageRuleActionFromRawValue(std::string_view text);
std::string displayTitle(MessageRuleAction action);

class MessageRule {
public:
    static constexpr std::string_view entityName = "MessageRule";

    explicit MessageRule(store::ManagedObject& object) : object_(object) {}

    // A new enabled "and" rule that moves, created now, without destination.
    static MessageRule create(store::ObjectContext& context, std::string name,
                              const std::vector<SmartFolderRule>& conditions);

    // The first problem of a configuration as a localised sentence, or none.
    // Without a set of existing mailbox ids a missing destination goes
    // unnoticed.
    static std::optional<std::string>
    validateConfiguration(std::string_view name, const std::vector<SmartFolderRule>& conditions,
                          MessageRuleAction action, const std::optional<Uuid>& targetMailboxID,
                          const std::optional<std::unordered_set<Uuid>>& existingMailboxIDs);

    store::ManagedObject& object() const { return *object_; }
    bool isLive() const { return model::isLive(object_.get()); }

    Uuid id() const { return object_->get(store::keys::messageRule::id); }
    void setId(const Uuid& id) { object_->set(store::keys::messageRule::id, id); }
    std::string name() const { return requiredText(*object_, store::keys::messageRule::name); }
    void setName(std::string value) { object_->set(store::keys::messageRule::name, std::move(value)); }
    std::int64_t sortOrder() const { return object_->get(store::keys::messageRule::sortOrder); }
    void setSortOrder(std::int64_t value) { object_->set(store::keys::messageRule::sortOrder, value); }
    bool isEnabled() const { return object_->get(store::keys::messageRule::isEnabled); }
    void setIsEnabled(bool value) { object_->set(store::keys::messageRule::isEnabled, value); }
    store::Date createdDate() const { return object_->get(store::keys::messageRule::createdDate); }
    void setCreatedDate(store::Date value) { object_->set(store::keys::messageRule::createdDate, value); }
    std::string ruleOperator() const { return requiredText(*object_, store::keys::messageRule::ruleOperator); }
    void setRuleOperator(std::string value) { object_->set(store::keys::messageRule::ruleOperator, std::move(value)); }
    std::string rulesJSON() const { return requiredText(*object_, store::keys::messageRule::rulesJSON); }
    std::string actionRaw() const { return requiredText(*object_, store::keys::messageRule::actionRaw); }
    void setActionRaw(std::string value) { object_->set(store::keys::messageRule::actionRaw, std::move(value)); }
    std::optional<Uuid> targetMailboxId() const { return object_->optional(store::keys::messageRule::targetMailboxId); }
    void setTargetMailboxId(std::optional<Uuid> value) {
        object_->set(store::keys::messageRule::targetMailboxId, value);
    }

    // The stored action; a text that names none acts as `move`.
    MessageRuleAction action() const;
    void setAction(MessageRuleAction action) { setActionRaw(std::string(rawValue(action))); }

    // Unreadable JSON reads as no conditions; an encoding failure keeps the
    // former ones.
    std::vector<SmartFolderRule> decodedConditions() const;
    void setConditions(const std::vector<SmartFolderRule>& conditions);

    std::optional<std::string>
    validationMessage(const std::optional<std::unordered_set<Uuid>>& existingMailboxIDs = std::nullopt) const;

    // An invalid rule never matches. Each condition sees the current time
    // and the user's calendar.
    RuleMatchResult evaluate(const Message& message) const;

    // The compact sorted-key JSON of what the rule does (not its name,
    // enabled state, creation date or condition ids), and its SHA-256 as 64
    // lower-case hexadecimal digits.
    std::string canonicalConfiguration() const;
    std::string configurationHash() const;

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
