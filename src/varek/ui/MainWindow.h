#pragma once
// The main window: the welcome screen while no account exists, else three
// columns (sidebar, list, reader) with the search field above them; or, when
// the store failed to load, the database error view. It binds the shared
// state and the view models; it decides nothing itself.

#include "varek/foundation/Task.h"
#include "varek/ui/ColourScheme.h"
#include "varek/viewmodels/AppState.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QLineEdit;
class QSplitter;
class QStackedWidget;

namespace varek::platform {
class UserDefaults;
}

namespace varek::viewmodels {
class MainWindowModel;
class SidebarModel;
class StoreChangeFeed;
class UnifiedInboxCounter;
} // namespace varek::viewmodels

namespace varek::ui {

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
    };

    explicit MainWindow(Dependencies dependencies, QWidget* parent = nullptr);
    ~MainWindow() override;

    bool showsWelcome() const;
    SidebarView* sidebarView() const { return sidebarView_; }
    viewmodels::SidebarModel* sidebar() const { return sidebar_.get(); }
    QWidget* listPane() const { return list_; }
    QWidget* readerPane() const { return reader_; }
    QLineEdit* searchField() const { return search_; }
    // The message commands act only while this window is the active one and
    // no text field or text view has the keyboard focus.
    bool acceptsReadingShortcuts() const;
    // Whether "Add Account" asked for the account sheet (answered by the
    // account setup, which comes with its own feature).
    bool accountSetupRequested() const { return accountSetupRequested_; }

signals:
    void accountSetupRequestedChanged();

private:
    void buildContent();
    void buildMenus();
    void storeChanged(const std::set<std::string>& entities);
    void refreshSearch();
    void requestAccountSetup();

    Dependencies deps_;
    std::unique_ptr<viewmodels::MainWindowModel> model_;
    std::unique_ptr<viewmodels::SidebarModel> sidebar_;
    std::unique_ptr<viewmodels::UnifiedInboxCounter> counter_;
    QStackedWidget* stack_ = nullptr;
    SidebarView* sidebarView_ = nullptr;
    QWidget* list_ = nullptr;
    QWidget* reader_ = nullptr;
    QLineEdit* search_ = nullptr;
    QComboBox* scope_ = nullptr;
    bool accountSetupRequested_ = false;
};

} // namespace varek::ui
