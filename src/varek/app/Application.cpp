#include "varek/app/Application.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/StaleAttachmentCleanup.h"
#include "varek/platform/AppPaths.h"
#include "varek/ui/MainWindow.h"
#include "varek/ui/QtMainExecutor.h"

#include <QSocketNotifier>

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

} // namespace

Application::Application(int& argc, char** argv) : qtApplication_(argc, argv) {
    QApplication::setApplicationName("varek");
    QApplication::setApplicationDisplayName("Varek");
    QApplication::setQuitOnLastWindowClosed(true);

    platform::AppPaths::ensureAll();
    // Decrypted and opened attachments of earlier runs must not be seen by
    // this one: they are moved aside before any window opens.
    auto quarantined =
        foundation::StaleAttachmentCleanup::quarantineStaleAttachmentFolders(platform::AppPaths::runtimeDirectory());
    foundation::MainExecutor::install(ui::QtMainExecutor(&qtApplication_, &mainContext_));
    installTerminationHandler();

    window_ = std::make_unique<ui::MainWindow>();
    window_->show();
    removeStaleAttachmentsLater(std::move(quarantined));
}

void Application::removeStaleAttachmentsLater(std::vector<std::filesystem::path> quarantined) {
    asio::post(blockingPool_.executor(),
               [root = platform::AppPaths::runtimeDirectory(), folders = std::move(quarantined)] {
                   foundation::StaleAttachmentCleanup::removeStaleAttachmentFolders(root, folders);
               });
}

Application::~Application() {
    window_.reset();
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

int Application::exec() { return QApplication::exec(); }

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
