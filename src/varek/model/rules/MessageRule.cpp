#include "varek/model/rules/MessageRule.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/Message.h"
#include "varek/model/entities/MessageSnoozePreset.h"
#include "varek/model/entities/RawValueTable.h"
#include "varek/model/entities/RecordJson.h"
#include "varek/model/entities/SHA256Digest.h"
#include "varek/model/rules/RuleMessageFields.h"

namespace varek::model {

namespace {

using foundation::Localization;

constexpr RawValueTable<MessageRuleAction, 6> ruleActions{{
    {MessageRuleAction::move, "move"},
    {MessageRuleAction::markRead, "markRead"},
    {MessageRuleAction::markUnread, "markUnread"},
    {MessageRuleAction::flag, "flag"},
    {MessageRuleAction::unflag, "unflag"},
    {MessageRuleAction::junk, "junk"},
}};

// Hashed instead of a configuration that cannot be encoded.
constexpr std::string_view invalidConfigurationText = "message-rule-configuration-invalid";

} // namespace

std::string_view rawValue(MessageRuleAction action) { return ruleActions.rawValue(action); }

std::optional<MessageRuleAction> messageRuleActionFromRawValue(std::string_view text) {
    return ruleActions.fromRawValue(text);
}

std::string displayTitle(MessageRuleAction action) {
    switch (action) {
    case MessageRuleAction::move: return Localization::text("rule.action.move", "Move to Mailbox");
    case MessageRuleAction::markRead: return Localization::text("rule.action.mark_read", "Mark as Read");
    case MessageRuleAction::markUnread: return Localization::text("rule.action.mark_unread", "Mark as Unread");
    case MessageRuleAction::flag: return Localization::text("rule.action.flag", "Flag");
    case MessageRuleAction::unflag: return Localization::text("rule.action.unflag", "Unflag");
    case MessageRuleAction::junk: return Localization::text("rule.action.junk", "Move to Junk");
    }
    return {};
}

MessageRule MessageRule::create(store::ObjectContext& context, std::string name,
                                const std::vector<SmartFolderRule>& conditions) {
    MessageRule rule(context.insert(entityName));
    rule.setId(Uuid::random());
    rule.setName(std::move(name));
    rule.setSortOrder(0);
    rule.setIsEnabled(true);
    rule.setCreatedDate(store::now());
    rule.setRuleOperator("and");
    rule.setAction(MessageRuleAction::move);
    rule.object().set(store::keys::messageRule::rulesJSON, std::string("[]"));
    rule.setConditions(conditions);
    return rule;
}

std::optional<std::string>
MessageRule::validateConfiguration(std::string_view name, const std::vector<SmartFolderRule>& conditions,
                                   MessageRuleAction action, const std::optional<Uuid>& targetMailboxID,
                                   const std::optional<std::unordered_set<Uuid>>& existingMailboxIDs) {
    if (foundation::trimmingWhitespaceAndNewlines(name).empty()) {
        return Localization::text("rule.validation.name_required", "Enter a rule name.");
    }
    if (conditions.empty()) {
        return Localization::text("rule.validation.condition_required", "Add at least one condition.");
    }
    for (const auto& condition : conditions) {
        if (auto message = condition.validationMessage()) {
            return message;
        }
    }
    if (action != MessageRuleAction::move) {
        return std::nullopt;
    }
    if (!targetMailboxID) {
        return Localization::text("rule.validation.destination_required", "Choose a destination mailbox.");
    }
    if (!existingMailboxIDs || existingMailboxIDs->contains(*targetMailboxID)) {
        return std::nullopt;
    }
    return Localization::text("rule.validation.destination_missing",
                              "The destination mailbox no longer exists. Choose another mailbox.");
}

MessageRuleAction MessageRule::action() const {
    return messageRuleActionFromRawValue(actionRaw()).value_or(MessageRuleAction::move);
}

std::vector<SmartFolderRule> MessageRule::decodedConditions() const {
    try {
        return decodeRuleConditions(rulesJSON());
    } catch (const std::exception&) {
        return {};
    }
}

void MessageRule::setConditions(const std::vector<SmartFolderRule>& conditions) {
    try {
        object_->set(store::keys::messageRule::rulesJSON, encodeRuleConditions(conditions));
    } catch (const std::exception&) {
        // The former conditions stay.
    }
}

std::optional<std::string>
MessageRule::validationMessage(const std::optional<std::unordered_set<Uuid>>& existingMailboxIDs) const {
    return validateConfiguration(name(), decodedConditions(), action(), targetMailboxId(), existingMailboxIDs);
}

RuleMatchResult MessageRule::evaluate(const Message& message) const {
    if (validationMessage()) {
        return RuleMatchResult::noMatch;
    }
    const auto calendar = currentUserCalendar();
    if (!calendar) {
        return RuleMatchResult::noMatch;
    }
    const auto fields = ruleMessageFields(message);
    std::vector<RuleMatchResult> results;
    for (const auto& condition : decodedConditions()) {
        results.push_back(condition.evaluate(fields, currentTimestamp(), *calendar));
    }
    return combine(results, ruleOperator());
}

std::string MessageRule::canonicalConfiguration() const {
    auto conditions = nlohmann::json::array();
    for (const auto& condition : decodedConditions()) {
        conditions.push_back({{"field", std::string(rawValue(condition.field))},
                              {"operation", std::string(rawValue(condition.operation))},
                              {"value", condition.value}});
    }
    nlohmann::json configuration = {
        {"schemaVersion", 1},
        {"sortOrder", sortOrder()},
        {"ruleOperator", ruleOperator()},
        {"conditions", std::move(conditions)},
        {"action", std::string(rawValue(action()))},
    };
    if (const auto target = targetMailboxId()) {
        configuration["targetMailboxID"] = target->toString();
    }
    return encodeRecordJson(configuration);
}

std::string MessageRule::configurationHash() const {
    std::string text;
    try {
        text = canonicalConfiguration();
    } catch (const std::exception&) {
        text = std::string(invalidConfigurationText);
    }
    return SHA256Digest::of(text).hexText();
}

} // namespace varek::model
