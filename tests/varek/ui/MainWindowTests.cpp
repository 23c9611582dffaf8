#include "varek/ui/MainWindow.h"

#include "varek/app/Application.h"

#include "QtTestApplication.h"
#include "support/WaitUntil.h"

#include <QAction>
#include <QImage>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

// Each test gets its own XDG folders so nothing touches the real profile.
class PrivateHome {
public:
    PrivateHome() {
        char pattern[] = "/tmp/varek-ui-XXXXXX";
        root_ = ::mkdtemp(pattern);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
    }
    ~PrivateHome() { fs::remove_all(root_); }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// Whether the process has a handler installed for `signal` (the "SigCgt"
// mask of /proc/<pid>/status).
bool catchesSignal(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const auto mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signal - 1)) & 1U;
        }
    }
    return false;
}

} // namespace

TEST(MainWindowTests, OpensOnTheWelcomeScreenTakesAScreenshotAndQuitsFromTheMenu) {
    PrivateHome home;
    // A decrypted attachment left by an earlier run.
    const fs::path runtime = home.root() / "run/varek";
    fs::create_directories(runtime / "varek-decrypted");
    fs::permissions(runtime, fs::perms::owner_all);
    std::FILE* leftover = std::fopen((runtime / "varek-decrypted/contract.pdf").c_str(), "w");
    std::fclose(leftover);
    {
        int argc = 1;
        char name[] = "varek";
        char* argv[] = {name, nullptr};
        varek::app::Application application(argc, argv);
        EXPECT_FALSE(fs::exists(runtime / "varek-decrypted")) << "moved aside before the window opened";
        auto& window = application.mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        // Empty folders: no account yet, so the welcome screen under the
        // first run's onboarding, which does not keep the application from
        // quitting.
        EXPECT_TRUE(window.showsWelcome());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.onboardingSheet() != nullptr; }, 10000));
        auto* splitter = window.findChild<QSplitter*>("paneSplitter");
        ASSERT_NE(splitter, nullptr);
        ASSERT_EQ(splitter->count(), 3);
        EXPECT_EQ(fs::status(home.root() / "data/varek").permissions(), fs::perms::owner_all);

        // The screen shows the window once it has been painted.
        QImage shot;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                shot = window.screen()->grabWindow(0).toImage();
                return varek::ui::testing::distinctColours(shot, 7) > 3;
            },
            20000))
            << "the screen looks empty";
        const fs::path shots = fs::path(VAREK_BINARY_DIR) / "screenshots";
        fs::create_directories(shots);
        ASSERT_TRUE(shot.save(QString::fromStdString((shots / "main-window.png").string())));

        auto* quit = window.findChild<QAction*>("quitAction");
        ASSERT_NE(quit, nullptr);
        QTimer::singleShot(0, quit, &QAction::trigger);
        EXPECT_EQ(application.exec(), 0);
    }
    // The moved-aside folder is gone once the application has ended.
    for (const auto& entry : fs::directory_iterator(runtime)) {
        ADD_FAILURE() << "left behind: " << entry.path();
    }
}

namespace {

// The environment of this process with `changes` made: a variable mapped to
// nothing is left out.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!changes.contains(text.substr(0, text.find('=')))) result.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value) result.push_back(name + "=" + *value);
    return result;
}

// A session bus that takes connections and never says a word: a listening
// socket nobody accepts on.
class SilentBus {
public:
    explicit SilentBus(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 64) == 0;
    }
    ~SilentBus() { ::close(fd_); }
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

} // namespace

// SIGTERM ends the executable through its event loop, within a time limit,
// whatever session bus its environment names: its own, none at all (where
// a D-Bus library would start one and wait for it), or one that never
// answers.
TEST(MainWindowTests, ExecutableExitsCleanlyOnSigterm) {
    enum class Bus { asGiven, none, silent };
    for (const auto bus : {Bus::asGiven, Bus::none, Bus::silent}) {
        SCOPED_TRACE(bus == Bus::asGiven ? "the bus of the test's environment"
                     : bus == Bus::none  ? "no bus address"
                                         : "a bus that never answers");
        PrivateHome home;
        std::map<std::string, std::optional<std::string>> changes;
        std::optional<SilentBus> silent;
        // Run in place of the program that would start a bus: it never
        // answers, and it ends with the executable.
        const fs::path starter = home.root() / "bin/dbus-launch";
        if (bus == Bus::none) {
            fs::create_directories(starter.parent_path());
            std::ofstream(starter) << "#!/bin/sh\ntouch \"$0.ran\"\nexec tail -f /dev/null --pid=$PPID\n";
            fs::permissions(starter, fs::perms::owner_all);
            changes["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
            changes["PATH"] = starter.parent_path().string() + ":" + std::getenv("PATH");
        } else if (bus == Bus::silent) {
            silent.emplace(home.root() / "bus");
            ASSERT_TRUE(silent->bound());
            changes["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home.root() / "bus").string();
        }
        auto environment = environmentWith(changes);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        char program[] = VAREK_EXECUTABLE;
        char* argv[] = {program, nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()), 0);
        // Whatever way the test ends, no executable is left running behind it.
        std::unique_ptr<pid_t, void (*)(pid_t*)> reaper(&pid, [](pid_t* child) {
            if (*child <= 0) return;
            ::kill(*child, SIGKILL);
            ::waitpid(*child, nullptr, 0);
        });

        // Once the application catches SIGTERM, the signal ends it through its
        // event loop; before that it would die of the signal. It catches it
        // before its window reaches for the bus.
        ASSERT_TRUE(varek::testing::waitUntil([&] { return catchesSignal(pid, SIGTERM); }, 60s));
        ASSERT_EQ(::kill(pid, SIGTERM), 0);

        int status = 0;
        ASSERT_TRUE(varek::testing::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s))
            << "still running 60 s after SIGTERM: something blocks its quit (killed now)";
        pid = 0;
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_FALSE(fs::exists(starter.string() + ".ran")) << "the executable tried to start a bus of its own";
    }
}
