#pragma once
// The editor of a smart mailbox (a saved search): its name, how its
// conditions combine, the conditions themselves and whether Trash and Sent
// are searched. Edits stay here until saved; a save writes the folder in one
// transaction, so a refused save leaves neither the store nor the context
// half-written.

#include "varek/model/rules/SmartFolder.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varek::store {
class ObjectContext;
}

namespace varek::viewmodels {

class SmartMailboxEditorModel {
public:
    SmartMailboxEditorModel(std::shared_ptr<store::ObjectContext> context, std::optional<model::SmartFolder> folder);

    static model::SmartFolderRule defaultCondition();

    bool isNew() const { return !folder_; }
    std::string name;
    std::string ruleOperator;
    std::vector<model::SmartFolderRule> rules;
    bool includeTrash = false;
    bool includeSent = false;
    bool showsSearchOptions = false;
    std::optional<std::string> saveErrorMessage;

    // The first problem of the form, or none when it can be saved.
    std::optional<std::string> validationMessage() const;
    bool canRemoveConditions() const { return rules.size() >= 2; }
    void addCondition(const store::Uuid& after);
    void removeCondition(const store::Uuid& id);
    // Replaces the condition with that id; nothing when it is gone.
    void updateCondition(const model::SmartFolderRule& rule);
    // True when saved (the sheet closes).
    bool save();

private:
    void applyEdits();
    std::int64_t nextSortOrder();

    std::shared_ptr<store::ObjectContext> context_;
    std::optional<model::SmartFolder> folder_;
};

} // namespace varek::viewmodels
