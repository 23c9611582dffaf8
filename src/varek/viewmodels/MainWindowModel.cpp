#include "varek/viewmodels/MainWindowModel.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/Log.h"
#include "varek/viewmodels/AppState.h"

namespace varek::viewmodels {

using foundation::Localization;

MainWindowModel::MainWindowModel(AppState& state, std::shared_ptr<store::ObjectContext> viewContext)
    : state_(state), viewContext_(std::move(viewContext)) {}

bool MainWindowModel::reloadAccounts() {
    std::vector<model::EmailAccount> accounts;
    try {
        const auto request =
            store::FetchRequest(std::string(model::EmailAccount::entityName),
                                store::Predicate::isNil("archiveImportStateRaw") ||
                                    store::Predicate::equal("archiveImportStateRaw", std::string("committed")),
                                {store::SortDescriptor{"displayName", true}});
        for (auto* object : viewContext_->fetch(request))
            accounts.emplace_back(*object);
    } catch (const std::exception& error) {
        foundation::Log::category("app")->error("Could not read the accounts: {}", error.what());
        return false;
    }
    const bool changed = accounts != accounts_;
    accounts_ = std::move(accounts);
    state_.updateAccountAvailability(accounts_);
    return changed;
}

std::string MainWindowModel::searchPrompt() const {
    const auto& selection = state_.sidebarSelection();
    if (selection && selection->kind == SidebarSelection::Kind::outbox)
        return Localization::text("search.prompt.outbox", "Search Outbox");
    if (state_.showUnifiedInbox()) return Localization::text("search.prompt.all_inboxes", "Search All Inboxes");
    if (const auto folder = state_.selectedSmartFolder())
        return Localization::format("search.prompt.named", "Search %@", {folder->displayName()});
    if (const auto mailbox = state_.selectedMailbox())
        return Localization::format("search.prompt.named", "Search %@", {mailbox->name()});
    return Localization::text("search.prompt.mail", "Search Mail");
}

std::vector<model::SearchScope> MainWindowModel::searchScopeOptions() const {
    const auto& selection = state_.sidebarSelection();
    if (selection && selection->kind == SidebarSelection::Kind::outbox) return {model::SearchScope::all};
    return {model::SearchScope::all, model::SearchScope::subject, model::SearchScope::sender,
            model::SearchScope::content};
}

} // namespace varek::viewmodels
