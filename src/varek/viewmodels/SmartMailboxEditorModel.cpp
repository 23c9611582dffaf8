#include "varek/viewmodels/SmartMailboxEditorModel.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/store/TransactionalMutation.h"
#include "varek/viewmodels/ErrorDescription.h"

#include <algorithm>

namespace varek::viewmodels {

using foundation::Localization;

SmartMailboxEditorModel::SmartMailboxEditorModel(std::shared_ptr<store::ObjectContext> context,
                                                 std::optional<model::SmartFolder> folder)
    : context_(std::move(context)), folder_(std::move(folder)) {
    if (folder_) {
        name = folder_->name();
        ruleOperator = folder_->ruleOperator();
        rules = folder_->decodedRules();
        includeTrash = folder_->includeTrash();
        includeSent = folder_->includeSent();
        showsSearchOptions = includeTrash || includeSent;
    } else {
        ruleOperator = "and";
        rules = {defaultCondition()};
    }
}

model::SmartFolderRule SmartMailboxEditorModel::defaultCondition() {
    return {store::Uuid::random(), model::RuleField::from, model::RuleOperation::contains, ""};
}

std::optional<std::string> SmartMailboxEditorModel::validationMessage() const {
    if (foundation::trimmingWhitespaceAndNewlines(name).empty())
        return Localization::text("smart_mailbox.validation.name_required", "Enter a smart mailbox name.");
    if (rules.empty())
        return Localization::text("smart_mailbox.validation.condition_required", "Add at least one condition.");
    for (const auto& rule : rules)
        if (auto message = rule.validationMessage()) return message;
    return std::nullopt;
}

void SmartMailboxEditorModel::addCondition(const store::Uuid& after) {
    const auto found = std::find_if(rules.begin(), rules.end(), [&](const auto& rule) { return rule.id == after; });
    if (found == rules.end()) return;
    rules.insert(found + 1, defaultCondition());
}

void SmartMailboxEditorModel::removeCondition(const store::Uuid& id) {
    if (rules.size() < 2) return;
    std::erase_if(rules, [&](const auto& rule) { return rule.id == id; });
}

void SmartMailboxEditorModel::updateCondition(const model::SmartFolderRule& rule) {
    const auto found = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.id == rule.id; });
    if (found != rules.end()) *found = rule;
}

bool SmartMailboxEditorModel::save() {
    if (auto problem = validationMessage()) {
        saveErrorMessage = std::move(problem);
        return false;
    }
    const auto wasNew = !folder_;
    try {
        store::saveTransactionally(*context_, [&] { applyEdits(); });
    } catch (...) {
        // The transaction took the new folder away again; the next save
        // makes it afresh.
        if (wasNew) folder_.reset();
        saveErrorMessage = errorDescription(std::current_exception());
        return false;
    }
    saveErrorMessage.reset();
    return true;
}

void SmartMailboxEditorModel::applyEdits() {
    if (!folder_) {
        folder_ = model::SmartFolder::create(*context_, name, "gearshape", rules);
        folder_->setSortOrder(nextSortOrder());
    }
    folder_->setName(foundation::trimmingWhitespaceAndNewlines(name));
    folder_->setRuleOperator(ruleOperator);
    folder_->setRules(rules);
    folder_->setIncludeTrash(includeTrash);
    folder_->setIncludeSent(includeSent);
}

std::int64_t SmartMailboxEditorModel::nextSortOrder() {
    try {
        store::FetchRequest request(std::string(model::SmartFolder::entityName), std::nullopt,
                                    {store::SortDescriptor{"sortOrder", false}});
        request.limit = 1;
        const auto found = context_->fetch(request);
        if (!found.empty()) return model::SmartFolder(*found.front()).sortOrder() + 1;
    } catch (const std::exception&) {}
    return 0;
}

} // namespace varek::viewmodels
