#pragma once
// The main window's own state: the accounts it shows (a local archive only
// once its import is committed), the welcome screen while there is none, the
// search field's prompt and scopes for what the sidebar selects, whether the
// onboarding sheet is up, and the window's reactions to changes of the
// account list and the selection and to the runtime's presentation requests
// (a notification the user acted on) and to menu commands. Main thread only.

#include "varek/foundation/Observable.h"
#include "varek/foundation/Task.h"
#include "varek/model/compose/ComposeRequest.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Message.h"
#include "varek/model/search/SearchScope.h"
#include "varek/viewmodels/AppState.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varek::platform {
class UserDefaults;
}

namespace varek::store {
class ObjectContext;
}

namespace varek::viewmodels {

class MainWindowModel {
public:
    // What the window reaches beyond the shared state. Each may be left
    // empty; the reaction that needs it then does nothing.
    struct Reactions {
        std::shared_ptr<platform::UserDefaults> defaults;
        // A preview, UI-test run or unit-test host: no onboarding and no
        // runtime refresh after account changes.
        bool isPreview = true;
        asio::any_io_executor mainExecutor;
        // Brings this window forward (the runtime calls it for a
        // notification the user acted on).
        std::function<void()> openMainWindow;
        std::function<void(const model::ComposeRequest&)> openCompose;
        // Takes the message's notifications off the desktop.
        std::function<void(const std::string& messageIdentifier, const std::optional<std::string>& accountIdentifier)>
            withdrawMessageNotifications;
        // Runs one menu or shortcut command on the selection.
        std::function<void(const MailCommandRequest&)> routeMailCommand;
    };

    MainWindowModel(AppState& state, std::shared_ptr<store::ObjectContext> viewContext, Reactions reactions);
    MainWindowModel(AppState& state, std::shared_ptr<store::ObjectContext> viewContext)
        : MainWindowModel(state, std::move(viewContext), Reactions()) {}
    ~MainWindowModel();
    MainWindowModel(const MainWindowModel&) = delete;
    MainWindowModel& operator=(const MainWindowModel&) = delete;

    // Fetches the accounts again; true when the list changed. After the
    // first load, a changed count or signature list runs its reaction.
    bool reloadAccounts();
    const std::vector<model::EmailAccount>& accounts() const { return accounts_; }
    bool showsWelcome() const { return accounts_.empty(); }

    std::string searchPrompt() const;
    std::vector<model::SearchScope> searchScopeOptions() const;

    // One text per account, "<UUID>|<enabled>|<kind>", sorted: its change
    // means an account was added, removed, enabled, disabled or changed kind.
    static std::vector<std::string> accountSignatures(const std::vector<model::EmailAccount>& accounts);

    // The window was shown: availability, onboarding, the runtime's opener
    // and a waiting presentation request, in this order.
    void appear();

    // Onboarding
    foundation::Observable<bool> showingOnboarding{false};
    void checkOnboarding();
    // The welcome screen's "Add Account": onboarding from its first step.
    void restartOnboarding();
    // The sheet's completion.
    void onboardingCompleted() { showingOnboarding.set(false); }

    // Presentation requests
    // Follows the attached runtime's pending request (call again when the
    // state's runtime changes).
    void observeRuntime();
    void installMainWindowOpener();
    void handlePresentationRequest();
    void showPresentedMessage(const std::optional<std::string>& messageIdentifier,
                              const std::optional<std::string>& accountIdentifier);
    void replyToPresentedMessage(const std::string& messageIdentifier,
                                 const std::optional<std::string>& accountIdentifier);
    void revealMessage(const model::Message& message);
    // The message of a notification: in an enabled account, not waiting to
    // be deleted, the copy in an inbox preferred.
    std::optional<model::Message> resolveNotificationMessage(const std::string& messageIdentifier,
                                                             const std::optional<std::string>& accountIdentifier) const;

    // Change handlers
    void handleAccountCountChange(std::size_t oldCount, std::size_t newCount);
    void handleAccountListChange();
    void handleSidebarSelectionChange();
    void handleMailboxChange();
    // Runs the state's command request once per request id: the request
    // stays stored, and only a new id runs a command again.
    void handleMailCommandRequest();

private:
    void withdrawNotifications(const model::Message& message, const std::string& messageIdentifier);

    AppState& state_;
    std::shared_ptr<store::ObjectContext> viewContext_;
    Reactions reactions_;
    std::vector<model::EmailAccount> accounts_;
    std::vector<std::string> signatures_;
    bool loaded_ = false;
    std::optional<store::Uuid> lastMailCommandID_;
    foundation::ObservationSubscription runtimeSubscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace varek::viewmodels
