#pragma once

#include "varek/app/MailRuntimeHost.h"
#include "varek/foundation/BlockingPool.h"
#include "varek/store/Value.h"

#include <QApplication>
#include <boost/asio/execution_context.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace varek::services {
class MailServices;
}

namespace varek::store {
class PersistenceController;
}

namespace varek::ui {
class MainWindow;
class SceneWindows;
} // namespace varek::ui

namespace varek::viewmodels {
class AccountSetupModel;
class AppState;
struct OnboardingActions;
class StoreChangeFeed;
} // namespace varek::viewmodels

namespace varek::app {

// The running application: the Qt application object, the private data
// folders, the main executor on the Qt event loop, the mail runtime (in a
// normal run whose store loaded) and the main window.
// Quit (menu or shortcut) and SIGTERM both end the event loop normally, so
// every destructor runs.
class Application {
public:
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    ui::MainWindow& mainWindow() { return *window_; }
    viewmodels::AppState& state() { return *state_; }
    ui::SceneWindows& scenes() { return *scenes_; }
    int exec();

private:
    void installTerminationHandler();
    void startMailRuntime();
    // The shared state, the store's change feed and the windows, over the
    // store as it loaded (or failed to).
    void openWindows();
    // The add-account wizard over the services and the main context.
    std::unique_ptr<viewmodels::AccountSetupModel>
    makeAccountSetupModel(std::function<void(const store::Uuid&)> onAccountSaved);
    // The onboarding's desktop actions over the application's services.
    void wireOnboarding(viewmodels::OnboardingActions& actions);
    // Idempotent; the runtime is gone afterwards.
    void stopMailRuntime();
    // Idempotent: the runtime goes, then the services with every piece of
    // network and blocking work they ran, while the main executor's
    // receiver still exists for anything they hand back.
    void stopServices();
    void removeStaleAttachmentsLater(std::vector<std::filesystem::path> quarantined);

    // The context of the main executor's strands. Its queued work can hold
    // services whose strands live on the network context (and the other way
    // round), so it can be emptied before the services go.
    class MainContext : public boost::asio::execution_context {
    public:
        using execution_context::shutdown;
    };

    // Before the Qt application, which reaches for the session bus on the
    // main thread: the bus it finds is one that answers, or none.
    struct SessionBusSettled {
        SessionBusSettled();
    } sessionBusSettled_;
    // Outlives the Qt application: work still queued in the event loop when
    // the application goes holds strands of this context.
    MainContext mainContext_;
    QApplication qtApplication_;
    // Outlives the services: their blocking work and the runtime use it.
    std::unique_ptr<store::PersistenceController> persistence_;
    std::unique_ptr<services::MailServices> services_;
    std::unique_ptr<MailRuntimeHost> mailRuntime_;
    std::unique_ptr<viewmodels::AppState> state_;
    std::unique_ptr<viewmodels::StoreChangeFeed> storeChanges_;
    std::unique_ptr<ui::SceneWindows> scenes_;
    std::unique_ptr<ui::MainWindow> window_;
    QSocketNotifier* terminationNotifier_ = nullptr;
    // Blocking work off the main thread (deleting the attachment folders of
    // earlier runs); joined on exit so a quit never leaves half of them
    // behind unnoticed.
    foundation::BlockingPool blockingPool_;
};

int runApplication(int argc, char** argv);

} // namespace varek::app
