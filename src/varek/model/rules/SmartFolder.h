#pragma once
// A saved search of the sidebar (entity "SmartFolder"): rule conditions, a
// rule operator and the switches that let Trash and Sent messages in.
// Nothing here saves; callers save.

#include "varek/model/entities/Message.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/model/rules/RuleCondition.h"
#include "varek/store/Predicate.h"
#include "varek/store/persistence/ConfigEntityKeys.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

enum class BuiltInSmartFolderKind { today, flagged, unread, attachments, thisWeek, snoozed, vip };

class SmartFolder {
public:
    static constexpr std::string_view entityName = "SmartFolder";

    // The folder the sender preferences keep for VIP senders.
    static const Uuid& vipFolderID();

    explicit SmartFolder(store::ManagedObject& object) : object_(object) {}

    // Operator "and", both switches off, created now; conditions that fail
    // to encode are stored as "[]".
    static SmartFolder create(store::ObjectContext& context, std::string name, std::string icon,
                              const std::vector<SmartFolderRule>& rules);
    // The six built-in folders in their table order, unnumbered.
    static std::vector<SmartFolder> insertDefaultSmartFolders(store::ObjectContext& context);
    static std::string defaultFolderName(BuiltInSmartFolderKind kind);

    store::ManagedObject& object() const { return *object_; }

    Uuid id() const { return object_->get(store::keys::smartFolder::id); }
    void setId(const Uuid& id) { object_->set(store::keys::smartFolder::id, id); }
    std::string name() const { return requiredText(*object_, store::keys::smartFolder::name); }
    void setName(std::string value) { object_->set(store::keys::smartFolder::name, std::move(value)); }
    std::string icon() const { return requiredText(*object_, store::keys::smartFolder::icon); }
    void setIcon(std::string value) { object_->set(store::keys::smartFolder::icon, std::move(value)); }
    std::int64_t sortOrder() const { return object_->get(store::keys::smartFolder::sortOrder); }
    void setSortOrder(std::int64_t value) { object_->set(store::keys::smartFolder::sortOrder, value); }
    bool isEnabled() const { return object_->get(store::keys::smartFolder::isEnabled); }
    void setIsEnabled(bool value) { object_->set(store::keys::smartFolder::isEnabled, value); }
    store::Date createdDate() const { return object_->get(store::keys::smartFolder::createdDate); }
    bool includeTrash() const { return object_->get(store::keys::smartFolder::includeTrash); }
    void setIncludeTrash(bool value) { object_->set(store::keys::smartFolder::includeTrash, value); }
    bool includeSent() const { return object_->get(store::keys::smartFolder::includeSent); }
    void setIncludeSent(bool value) { object_->set(store::keys::smartFolder::includeSent, value); }
    std::string rulesJSON() const { return requiredText(*object_, store::keys::smartFolder::rulesJSON); }
    std::string ruleOperator() const { return requiredText(*object_, store::keys::smartFolder::ruleOperator); }
    void setRuleOperator(std::string value) { object_->set(store::keys::smartFolder::ruleOperator, std::move(value)); }

    // Unreadable JSON, a missing key or an unknown raw value: no conditions.
    std::vector<SmartFolderRule> decodedRules() const;
    void setRules(const std::vector<SmartFolderRule>& rules);

    // A renamed, re-iconed, extended or "or" built-in folder is no longer
    // built in; the VIP folder is, whatever it holds.
    std::optional<BuiltInSmartFolderKind> builtInKind() const;
    // The localised name of a built-in folder, else the stored name.
    std::string displayName() const;

    // Whether the folder takes the message; only a definite match counts, so
    // a message whose decision needs its unfetched body is left out.
    bool matches(const RuleMessageFields& message, Timestamp now, const icu::Calendar& calendar) const;
    // The stored messages the folder takes, in input order: now and the
    // user's calendar, or the given ones.
    std::vector<Message> evaluate(const std::vector<Message>& messages) const;
    std::vector<Message> evaluate(const std::vector<Message>& messages, Timestamp now,
                                  const icu::Calendar& calendar) const;

    // The folder's conditions as a store predicate; none when they cannot
    // narrow a fetch.
    std::optional<store::Predicate> predicate(Timestamp now, const icu::Calendar& calendar) const;

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
