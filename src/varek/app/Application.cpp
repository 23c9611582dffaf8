// The services' headers come before any Qt header: Qt's `emit` macro would
// break the asynchronous headers.
// clang-format off
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/runtime/MailRuntimeController.h"
// clang-format on

#include "varek/app/Application.h"
#include "varek/app/SessionBus.h"
#include "varek/app/ShownStateReport.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/StaleAttachmentCleanup.h"
#include "varek/model/startup/StoreStartup.h"
#include "varek/platform/AppPaths.h"
#include "varek/platform/DefaultMailApplication.h"
#include "varek/platform/LaunchEnvironment.h"
#include "varek/platform/TLSPinningStore.h"
#include "varek/platform/URLLauncher.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/runtime/MailServices.h"
#include "varek/services/runtime/NotificationService.h"
#include "varek/ui/MainWindow.h"
#include "varek/ui/QtMainExecutor.h"
#include "varek/ui/SceneWindows.h"
#include "varek/viewmodels/AccountSetupModel.h"
#include "varek/viewmodels/AppState.h"
#include "varek/viewmodels/OnboardingLiveActions.h"
#include "varek/viewmodels/StoreChangeFeed.h"

#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varek::app {

namespace {

// SIGTERM and SIGINT are turned into a byte on this socket pair; the event
// loop reads it and quits, since nothing else is safe inside a handler.
int terminationSockets[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(terminationSockets[0], &byte, 1);
}

// After an account was added the runtime takes it in and syncs it at once;
// without a runtime (a preview run) there is nothing to tell.
asio::awaitable<void> refreshAfterAccountSetup(std::shared_ptr<services::MailRuntimeController> runtime) {
    if (runtime) co_await runtime->refreshAccounts(true);
}

// How long a quit waits for the IDLE sessions to sign off.
constexpr std::chrono::seconds mailRuntimeShutdownLimit{5};

} // namespace

Application::SessionBusSettled::SessionBusSettled() { SessionBus::settleAddress(); }

Application::Application(int& argc, char** argv) : qtApplication_(argc, argv) {
    QApplication::setApplicationName("varek");
    QApplication::setApplicationDisplayName("Varek");
    QApplication::setQuitOnLastWindowClosed(true);
    platform::LaunchEnvironment::setProcessArguments(std::vector<std::string>(argv, argv + argc));

    platform::AppPaths::ensureAll();
    // Decrypted and opened attachments of earlier runs must not be seen by
    // this one: they are moved aside before any window opens. Only a normal
    // run does it: a test or preview run beside the user's own would pull
    // the attachments it has open away from it.
    const bool normalRun = platform::isNormalRun();
    auto quarantined = normalRun ? foundation::StaleAttachmentCleanup::quarantineStaleAttachmentFolders(
                                       platform::AppPaths::runtimeDirectory())
                                 : std::vector<std::filesystem::path>();
    foundation::MainExecutor::install(ui::QtMainExecutor(&qtApplication_, &mainContext_));
    services::MailServices::Options options;
    options.defaults = platform::UserDefaults::standard();
    options.systemInteractionEnabled =
        services::NotificationService::allowsSystemInteraction(platform::LaunchEnvironment::current());
    services_ = std::make_unique<services::MailServices>(std::move(options));
    installTerminationHandler();
    state_ = std::make_unique<viewmodels::AppState>();
    startMailRuntime();
    openWindows();
    if (normalRun) removeStaleAttachmentsLater(std::move(quarantined));
}

void Application::startMailRuntime() {
    store::PersistenceController::Options options;
    options.mainExecutor = foundation::MainExecutor::get();
    persistence_ = model::StoreStartup::open(std::move(options), services_->storeMaintenance());
    if (!platform::isNormalRun() || persistence_->loadError()) return;
    mailRuntime_ = std::make_unique<MailRuntimeHost>(*services_, persistence_->container());
    state_->attachMailRuntime(mailRuntime_->runtime());
    QObject::connect(&qtApplication_, &QGuiApplication::applicationStateChanged, &qtApplication_,
                     [host = mailRuntime_.get()](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) host->applicationBecameActive();
                     });
}

void Application::openWindows() {
    std::optional<std::string> storeError;
    if (const auto error = persistence_->loadError()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            storeError = failure.what();
        } catch (...) {
            storeError = std::string();
        }
    }
    // A UI-test run may ask for the dark scheme, whatever the desktop's is.
    const auto scheme =
        platform::isUITestingDarkModeRequested() ? ui::ColourScheme::dark : ui::ColourScheme::system;
    scenes_ = std::make_unique<ui::SceneWindows>(storeError, state_.get(), scheme);
    ui::MainWindow::Dependencies dependencies;
    dependencies.state = state_.get();
    dependencies.storeError = storeError;
    dependencies.defaults = platform::UserDefaults::standard();
    dependencies.mainExecutor = foundation::MainExecutor::get();
    dependencies.blockingExecutor = blockingPool_.executor();
    dependencies.colourScheme = scheme;
    dependencies.openWindow = [scenes = scenes_.get()](const std::string& identifier) { scenes->open(identifier); };
    dependencies.isPreview = !platform::isNormalRun();
    dependencies.openCompose = [scenes = scenes_.get()](const model::ComposeRequest& request) {
        scenes->openCompose(request);
    };
    dependencies.withdrawMessageNotifications =
        [weak = std::weak_ptr(services_->notifications())](const std::string& message,
                                                           const std::optional<std::string>& account) {
            if (auto notifications = weak.lock()) notifications->withdrawMessageNotifications(message, account);
        };
    wireOnboarding(dependencies.onboardingActions);
    if (!storeError) {
        dependencies.viewContext = persistence_->container().viewContext;
        storeChanges_ = std::make_unique<viewmodels::StoreChangeFeed>(dependencies.viewContext,
                                                                      foundation::MainExecutor::get());
        dependencies.storeChanges = storeChanges_.get();
        // Weak: the windows may outlive the services on the way out.
        dependencies.disconnectAccount = [weak = std::weak_ptr(services_->accountManager())](
                                             store::Uuid id) -> asio::awaitable<void> {
            if (auto manager = weak.lock()) co_await manager->disconnectAccount(id);
        };
        dependencies.makeAccountSetupModel = [this](std::function<void(const store::Uuid&)> onAccountSaved) {
            return makeAccountSetupModel(std::move(onAccountSaved));
        };
    }
    window_ = std::make_unique<ui::MainWindow>(std::move(dependencies));
    scenes_->registerMainWindow(window_.get());
    ShownStateReport::attachIfRequested(*window_, blockingPool_.executor());
    window_->show();
}

std::unique_ptr<viewmodels::AccountSetupModel>
Application::makeAccountSetupModel(std::function<void(const store::Uuid&)> onAccountSaved) {
    viewmodels::AccountSetupModel::Dependencies setup;
    setup.mainExecutor = foundation::MainExecutor::get();
    setup.networkExecutor = services_->network().executor();
    setup.blockingPool = &services_->blockingPool();
    setup.keychain = services_->keychain();
    setup.context = persistence_->container().viewContext;
    setup.tlsPinningStore = std::make_shared<platform::TLSPinningStore>(platform::UserDefaults::standard());
    setup.discoveryService = &services_->accountDiscovery();
    if (!onAccountSaved) {
        onAccountSaved = [state = state_.get()](const store::Uuid&) {
            foundation::spawnTask(foundation::MainExecutor::get(), refreshAfterAccountSetup(state->mailRuntime()),
                                  nullptr);
        };
    }
    return std::make_unique<viewmodels::AccountSetupModel>(std::move(setup), std::move(onAccountSaved));
}

void Application::wireOnboarding(viewmodels::OnboardingActions& actions) {
    actions.requestNotificationPermission = viewmodels::notificationPermission(services_->notifications());
    actions.registerDefaultMailApplication = viewmodels::defaultMailRegistration(
        services_->blockingPool(), std::string(platform::DefaultMailApplication::desktopEntry));
    // The coordinator opens the key vault, so it is made only when asked for.
    actions.enableKeychainRecovery = [services = services_.get()](std::vector<model::EmailAccount> accounts) {
        return viewmodels::keychainRecovery(services->keychainSynchronization(), *services->keychain(),
                                            services->blockingPool())(std::move(accounts));
    };
    actions.openURL = [](const std::string& url) { platform::XdgOpenLauncher().open(url); };
}

void Application::stopMailRuntime() {
    if (!mailRuntime_) return;
    QEventLoop loop;
    auto finished = std::make_shared<bool>(false);
    mailRuntime_->shutDown([finished, target = QPointer<QEventLoop>(&loop)] {
        *finished = true;
        if (target) target->quit();
    });
    if (!*finished) {
        QTimer::singleShot(mailRuntimeShutdownLimit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The state lets go of it too: the runtime must not outlive the services.
    if (state_) state_->attachMailRuntime(nullptr);
    mailRuntime_.reset();
}

void Application::stopServices() {
    stopMailRuntime();
    if (!services_) return;
    // A bootstrap still running when the wait above ran out holds the
    // coordinator from network, blocking and main-executor work. The network
    // and blocking threads stop first; then the work waiting on the main
    // strands is dropped while every context it refers to still exists, and
    // only then do the services and their network context go. All of it on
    // the main thread, before the Qt application is gone.
    services_->stopBackgroundWork();
    mainContext_.shutdown();
    services_.reset();
}

void Application::removeStaleAttachmentsLater(std::vector<std::filesystem::path> quarantined) {
    asio::post(blockingPool_.executor(),
               [root = platform::AppPaths::runtimeDirectory(), folders = std::move(quarantined)] {
                   foundation::StaleAttachmentCleanup::removeStaleAttachmentFolders(root, folders);
               });
}

Application::~Application() {
    stopServices();
    window_.reset();
    scenes_.reset();
    storeChanges_.reset();
    state_.reset();
    foundation::MainExecutor::uninstall();
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

void Application::installTerminationHandler() {
    if (terminationSockets[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, terminationSockets) != 0) {
        std::perror("varek: socketpair");
        return;
    }
    terminationNotifier_ = new QSocketNotifier(terminationSockets[1], QSocketNotifier::Read, &qtApplication_);
    QObject::connect(terminationNotifier_, &QSocketNotifier::activated, &qtApplication_, [] {
        char buffer[16];
        while (::read(terminationSockets[1], buffer, sizeof buffer) > 0) {}
        QApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int Application::exec() {
    const int status = QApplication::exec();
    // Signed off while the event loop can still carry the goodbyes.
    stopMailRuntime();
    return status;
}

int runApplication(int argc, char** argv) {
    try {
        Application application(argc, argv);
        return application.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "varek: %s\n", error.what());
        return 1;
    }
}

} // namespace varek::app
