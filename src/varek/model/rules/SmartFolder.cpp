#include "varek/model/rules/SmartFolder.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/MessageSnoozePreset.h"
#include "varek/model/rules/SmartFolderPredicate.h"

#include <array>

namespace varek::model {

namespace {

struct BuiltInFolder {
    BuiltInSmartFolderKind kind;
    std::string_view name;
    std::string_view icon;
    RuleField field;
    RuleOperation operation;
    std::string_view value;
};

constexpr std::array<BuiltInFolder, 6> builtInFolders{{
    {BuiltInSmartFolderKind::today, "Today", "calendar", RuleField::date, RuleOperation::within, "today"},
    {BuiltInSmartFolderKind::flagged, "Flagged", "flag.fill", RuleField::isFlagged, RuleOperation::equals, "true"},
    {BuiltInSmartFolderKind::unread, "Unread", "envelope.badge", RuleField::isRead, RuleOperation::equals, "false"},
    {BuiltInSmartFolderKind::attachments, "Attachments", "paperclip", RuleField::hasAttachment, RuleOperation::equals,
     "true"},
    {BuiltInSmartFolderKind::thisWeek, "This Week", "calendar.badge.clock", RuleField::date, RuleOperation::within,
     "thisweek"},
    {BuiltInSmartFolderKind::snoozed, "Snoozed", "clock", RuleField::isSnoozed, RuleOperation::equals, "true"},
}};

} // namespace

const Uuid& SmartFolder::vipFolderID() {
    static const Uuid id = *Uuid::parse("7D0DE80B-32B1-46CE-AB79-B5FBBF24FD24");
    return id;
}

SmartFolder SmartFolder::create(store::ObjectContext& context, std::string name, std::string icon,
                                const std::vector<SmartFolderRule>& rules) {
    SmartFolder folder(context.insert(entityName));
    folder.setId(Uuid::random());
    folder.setName(std::move(name));
    folder.setIcon(std::move(icon));
    folder.setSortOrder(0);
    folder.setIsEnabled(true);
    folder.object().set(store::keys::smartFolder::createdDate, store::now());
    folder.setRuleOperator("and");
    folder.setIncludeTrash(false);
    folder.setIncludeSent(false);
    folder.object().set(store::keys::smartFolder::rulesJSON, std::string("[]"));
    folder.setRules(rules);
    return folder;
}

std::vector<SmartFolder> SmartFolder::insertDefaultSmartFolders(store::ObjectContext& context) {
    std::vector<SmartFolder> folders;
    for (const auto& builtIn : builtInFolders) {
        folders.push_back(
            create(context, std::string(builtIn.name), std::string(builtIn.icon),
                   {SmartFolderRule{Uuid::random(), builtIn.field, builtIn.operation, std::string(builtIn.value)}}));
    }
    return folders;
}

std::string SmartFolder::defaultFolderName(BuiltInSmartFolderKind kind) {
    using foundation::Localization;
    switch (kind) {
    case BuiltInSmartFolderKind::today: return Localization::text("smart_folder.built_in.today", "Today");
    case BuiltInSmartFolderKind::flagged: return Localization::text("smart_folder.built_in.flagged", "Flagged");
    case BuiltInSmartFolderKind::unread: return Localization::text("smart_folder.built_in.unread", "Unread");
    case BuiltInSmartFolderKind::attachments:
        return Localization::text("smart_folder.built_in.attachments", "Attachments");
    case BuiltInSmartFolderKind::thisWeek: return Localization::text("smart_folder.built_in.this_week", "This Week");
    case BuiltInSmartFolderKind::snoozed: return Localization::text("smart_folder.built_in.snoozed", "Snoozed");
    case BuiltInSmartFolderKind::vip: return Localization::text("smart_folder.vip", "VIP");
    }
    return {};
}

std::vector<SmartFolderRule> SmartFolder::decodedRules() const {
    try {
        return decodeRuleConditions(rulesJSON());
    } catch (const std::exception&) {
        return {};
    }
}

void SmartFolder::setRules(const std::vector<SmartFolderRule>& rules) {
    try {
        object_->set(store::keys::smartFolder::rulesJSON, encodeRuleConditions(rules));
    } catch (const std::exception&) {
        // The former conditions stay.
    }
}

std::optional<BuiltInSmartFolderKind> SmartFolder::builtInKind() const {
    if (id() == vipFolderID()) {
        return BuiltInSmartFolderKind::vip;
    }
    if (ruleOperator() != "and" || includeTrash() || includeSent()) {
        return std::nullopt;
    }
    const auto rules = decodedRules();
    if (rules.size() != 1) {
        return std::nullopt;
    }
    const auto& rule = rules.front();
    const auto storedName = name(), storedIcon = icon();
    const auto value = foundation::lowercased(rule.value);
    for (const auto& builtIn : builtInFolders) {
        if (storedName == builtIn.name && storedIcon == builtIn.icon && rule.field == builtIn.field &&
            rule.operation == builtIn.operation && value == builtIn.value) {
            return builtIn.kind;
        }
    }
    return std::nullopt;
}

std::string SmartFolder::displayName() const {
    if (const auto kind = builtInKind()) {
        return defaultFolderName(*kind);
    }
    return name();
}

bool SmartFolder::matches(const RuleMessageFields& message, Timestamp now, const icu::Calendar& calendar) const {
    const auto rules = decodedRules();
    std::vector<RuleMatchResult> results;
    results.reserve(rules.size());
    for (const auto& rule : rules) {
        results.push_back(rule.evaluate(message, now, calendar));
    }
    return combine(results, ruleOperator()) == RuleMatchResult::match;
}

std::vector<Message> SmartFolder::evaluate(const std::vector<Message>& messages) const {
    const auto calendar = currentUserCalendar();
    if (!calendar) {
        return {};
    }
    return evaluate(messages, currentTimestamp(), *calendar);
}

std::vector<Message> SmartFolder::evaluate(const std::vector<Message>& messages, Timestamp now,
                                           const icu::Calendar& calendar) const {
    std::vector<Message> taken;
    for (const auto& message : messages) {
        if (matches(ruleMessageFields(message), now, calendar)) {
            taken.push_back(message);
        }
    }
    return taken;
}

std::optional<store::Predicate> SmartFolder::predicate(Timestamp now, const icu::Calendar& calendar) const {
    return smartFolderPredicate(decodedRules(), ruleOperator(), now, calendar);
}

} // namespace varek::model
