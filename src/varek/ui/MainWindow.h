#pragma once
// The main window: the welcome screen while no account exists, else three
// columns (sidebar, list, reader) with the search field above them; or, when
// the store failed to load, the database error view. It binds the shared
// state and the view models; it decides nothing itself.

#include "varek/foundation/Observable.h"
#include "varek/foundation/Task.h"
#include "varek/model/compose/ComposeRequest.h"
#include "varek/platform/LaunchEnvironment.h"
#include "varek/ui/ColourScheme.h"
#include "varek/viewmodels/AppState.h"
#include "varek/viewmodels/OnboardingModel.h"

#include <QMainWindow>
#include <QPointer>
#include <QStackedWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QSplitter;

namespace varek::platform {
class UserDefaults;
}

namespace varek::viewmodels {
class AccountSetupModel;
class MainWindowModel;
class MessageListModel;
class SidebarModel;
class StoreChangeFeed;
class UnifiedInboxCounter;
} // namespace varek::viewmodels

namespace varek::ui {

class MessageListView;
class OnboardingSheet;
class SidebarView;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    struct Dependencies {
        viewmodels::AppState* state = nullptr;
        // None when the store failed to load; `storeError` says why.
        std::shared_ptr<store::ObjectContext> viewContext;
        std::optional<std::string> storeError;
        std::shared_ptr<platform::UserDefaults> defaults;
        viewmodels::StoreChangeFeed* storeChanges = nullptr;
        asio::any_io_executor mainExecutor;
        asio::any_io_executor blockingExecutor;
        std::function<asio::awaitable<void>(store::Uuid)> disconnectAccount;
        // Opens one of the other windows by identifier.
        std::function<void(const std::string&)> openWindow;
        // Not applied to the database error view, which keeps the desktop's.
        ColourScheme colourScheme = ColourScheme::system;
        // Makes the model of a new add-account dialog, which reports a saved
        // account to `onAccountSaved` (none: the runtime is told to take it
        // in); without it "Add Account" only records the request.
        std::function<std::unique_ptr<viewmodels::AccountSetupModel>(
            std::function<void(const store::Uuid&)> onAccountSaved)>
            makeAccountSetupModel;
        // A preview, UI-test run or unit-test host: no onboarding on its own,
        // no runtime refresh, and the onboarding leaves the desktop alone.
        bool isPreview = !platform::isNormalRun();
        // What the onboarding's pages hand on. Without an account setup
        // here, its "Add Account" asks for one like the sidebar does.
        viewmodels::OnboardingActions onboardingActions;
        std::function<void(const model::ComposeRequest&)> openCompose;
        std::function<void(const std::string&, const std::optional<std::string>&)> withdrawMessageNotifications;
    };

    explicit MainWindow(Dependencies dependencies, QWidget* parent = nullptr);
    ~MainWindow() override;

    bool showsWelcome() const;
    SidebarView* sidebarView() const { return sidebarView_; }
    viewmodels::SidebarModel* sidebar() const { return sidebar_.get(); }
    // The middle column: the mailbox's messages, or a placeholder for what
    // the list cannot show yet.
    QWidget* listPane() const { return list_; }
    MessageListView* messageListView() const { return messageListView_; }
    QString listPlaceholderText() const;
    QWidget* readerPane() const { return reader_; }
    // What the detail column shows: the selected message's subject, the
    // no-selection text, or nothing.
    QString readerText() const;
    QLineEdit* searchField() const { return search_; }
    // The message commands act only while this window is the active one and
    // no text field or text view has the keyboard focus.
    bool acceptsReadingShortcuts() const;
    // Whether "Add Account" asked for the account sheet; it opens when the
    // dependencies can make its model.
    bool accountSetupRequested() const { return accountSetupRequested_; }
    // The onboarding sheet while it is up.
    OnboardingSheet* onboardingSheet() const;
    // What every "Add Account" asks for: the add-account sheet, once, over
    // the onboarding when it is open. `then` hears of the saved account
    // instead of the runtime.
    void requestAccountSetup(std::function<void(QUuid)> then = {});
    viewmodels::MainWindowModel* model() const { return model_.get(); }

signals:
    void accountSetupRequestedChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildContent();
    void showOnboarding(bool shown);
    void moveFocusTo(viewmodels::AppFocusArea area);
    void buildMenus();
    void storeChanged(const std::set<std::string>& entities);
    void refreshSearch();
    void refreshListColumn();
    void refreshDetailColumn();

    Dependencies deps_;
    std::unique_ptr<viewmodels::MainWindowModel> model_;
    std::unique_ptr<viewmodels::SidebarModel> sidebar_;
    std::unique_ptr<viewmodels::UnifiedInboxCounter> counter_;
    QStackedWidget* stack_ = nullptr;
    SidebarView* sidebarView_ = nullptr;
    std::unique_ptr<viewmodels::MessageListModel> messageList_;
    QStackedWidget* list_ = nullptr;
    MessageListView* messageListView_ = nullptr;
    QWidget* listPlaceholder_ = nullptr;
    QLabel* listPlaceholderTitle_ = nullptr;
    QLabel* listPlaceholderDescription_ = nullptr;
    QWidget* reader_ = nullptr;
    QLabel* readerLabel_ = nullptr;
    // Whether the mailbox list showed last: coming back to it from another
    // kind of list starts it from all messages, newest first.
    bool showingMailboxList_ = false;
    QLineEdit* search_ = nullptr;
    QComboBox* scope_ = nullptr;
    bool accountSetupRequested_ = false;
    bool appeared_ = false;
    QPointer<OnboardingSheet> onboarding_;
    foundation::ObservationSubscription onboardingSubscription_;
};

} // namespace varek::ui
