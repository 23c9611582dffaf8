#pragma once
// The main window's own state: the accounts it shows (a local archive only
// once its import is committed), the welcome screen while there is none, and
// the search field's prompt and scopes for what the sidebar selects.

#include "varek/model/entities/EmailAccount.h"
#include "varek/model/search/SearchScope.h"

#include <memory>
#include <string>
#include <vector>

namespace varek::store {
class ObjectContext;
}

namespace varek::viewmodels {

class AppState;

class MainWindowModel {
public:
    MainWindowModel(AppState& state, std::shared_ptr<store::ObjectContext> viewContext);

    // Fetches the accounts again; true when the list changed.
    bool reloadAccounts();
    const std::vector<model::EmailAccount>& accounts() const { return accounts_; }
    bool showsWelcome() const { return accounts_.empty(); }

    std::string searchPrompt() const;
    std::vector<model::SearchScope> searchScopeOptions() const;

private:
    AppState& state_;
    std::shared_ptr<store::ObjectContext> viewContext_;
    std::vector<model::EmailAccount> accounts_;
};

} // namespace varek::viewmodels
