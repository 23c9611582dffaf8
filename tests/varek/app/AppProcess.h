#pragma once
// The varek executable run as its own process on private XDG folders, for the
// tests that check it from outside.

#include "varek/store/persistence/PersistenceController.h"

#include "support/Command.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace varek {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The XDG folders of this process, and so of the application it starts.
class PrivateFolders {
public:
    PrivateFolders() {
        for (const auto& [variable, name] :
             {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CONFIG_HOME", "config"},
              std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_RUNTIME_DIR", "run"}}) {
            fs::create_directories(root_ / name);
            fs::permissions(root_ / name, fs::perms::owner_all);
            ::setenv(variable, (root_ / name).c_str(), 1);
        }
    }
    fs::path storeLocation() const { return root_ / "data/varek" / store::PersistenceController::storeFileName; }
    fs::path path() const { return root_.path(); }

private:
    testkit::TempDir root_{"varek-app-"};
};

// Whether a sanitizer of the Debug build reported anything in `output`.
inline bool sanitizerReported(const std::string& output) {
    return output.find("Sanitizer") != std::string::npos || output.find("runtime error:") != std::string::npos;
}

inline std::string message(const std::string& to, const std::string& subject) {
    return "From: Sender <sender@example.org>\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" +
           std::to_string(std::hash<std::string>{}(subject)) +
           "@example.org>\r\nDate: Thu, 17 Dec 2026 08:00:00 +0000\r\n\r\nHello.\r\n";
}

// The running executable, ended with SIGTERM; its output goes to a file that
// a failing test prints.
class RunningApplication {
public:
    // `command` runs the executable, perhaps through a wrapper.
    explicit RunningApplication(const fs::path& log, const std::vector<std::string>& command = {VAREK_EXECUTABLE})
        : log_(log) {
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_ = testkit::spawnProcess(command, input, output, output, false);
        ::close(input);
        ::close(output);
    }
    ~RunningApplication() {
        if (pid_ > 0) terminate();
    }
    bool isRunning() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // The exit status after SIGTERM; -1 when it died of a signal, -2 when it
    // was still running at the deadline (it is killed then).
    int terminate(std::chrono::steady_clock::duration deadline = 60s) {
        // Through a wrapper (with-xvfb), the signal goes to the executable
        // itself; the wrapper then ends with its status.
        const pid_t executable = childRunning(pid_, VAREK_EXECUTABLE);
        ::kill(executable > 0 ? executable : pid_, SIGTERM);
        int status = 0;
        const bool ended = testing::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, deadline);
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        if (!ended) return -2;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    // The child of `parent` running `program`, or `parent` itself when it
    // runs it; -1 when neither does.
    static pid_t childRunning(pid_t parent, const fs::path& program) {
        std::error_code error;
        const auto wanted = fs::canonical(program, error);
        const auto runs = [&](pid_t pid) {
            std::error_code ignored;
            return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored) == wanted;
        };
        if (runs(parent)) return parent;
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
        for (pid_t child = 0; children >> child;)
            if (runs(child)) return child;
        return -1;
    }

    fs::path log_;
    pid_t pid_ = -1;
};

// The executable on its own Xvfb display, reporting what its main window
// shows to `report` (see ShownStateReport).
inline std::vector<std::string> underXvfb(const fs::path& report, std::vector<std::string> arguments = {}) {
    ::setenv("VAREK_SHOWN_STATE_FILE", report.c_str(), 1);
    std::vector<std::string> command{VAREK_SOURCE_DIR "/tests/support/with-xvfb", VAREK_EXECUTABLE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// The last report written, or null before the first.
inline nlohmann::json shownState(const fs::path& report) {
    std::ifstream in(report);
    if (!in) return nullptr;
    return nlohmann::json::parse(in, nullptr, false);
}

// The executable on its own Xvfb display, as underXvfb(), also telling the
// display's name through `displayFile` so that a keyboard can be sent there.
inline std::vector<std::string> underXvfbWithKeyboard(const fs::path& report, const fs::path& displayFile) {
    ::setenv("VAREK_SHOWN_STATE_FILE", report.c_str(), 1);
    return {VAREK_SOURCE_DIR "/tests/support/with-xvfb",
            "/bin/sh",
            "-c",
            "printf %s \"$DISPLAY\" > \"$0\" && exec \"$1\"",
            displayFile.string(),
            VAREK_EXECUTABLE};
}

// A keyboard user at the display of the running executable: keys go through
// the X server's test extension to the focused window, so the program sees
// what a real keyboard would send. Each step waits for the report to show
// its effect.
class KeyboardUser {
public:
    KeyboardUser(fs::path displayFile, fs::path report)
        : displayFile_(std::move(displayFile)), report_(std::move(report)) {}

    // Presses `keys` (xdotool's names: "Tab", "Return", "ctrl+a", "space").
    void press(const std::string& keys) { xdotool({"key", "--clearmodifiers", keys}); }
    void type(const std::string& text) { xdotool({"type", "--delay", "15", "--", text}); }
    // Replaces the focused field's text.
    void retype(const std::string& text) {
        press("ctrl+a");
        type(text);
    }

    nlohmann::json shown() const { return shownState(report_); }
    std::string focus() const {
        const auto state = shown();
        return state.is_object() && state["focus"].is_string() ? state["focus"].get<std::string>() : std::string();
    }
    bool waitFor(const std::function<bool(const nlohmann::json&)>& condition,
                 std::chrono::steady_clock::duration timeout = 20s) const {
        return testing::waitUntil(
            [&] {
                const auto state = shown();
                return state.is_object() && condition(state);
            },
            timeout);
    }
    bool waitForFocus(const std::string& name) const {
        return waitFor([&](const nlohmann::json& state) { return state["focus"] == name; });
    }
    // Tabs until the widget named `name` has the focus, as a user moving
    // through a form does; false when it never comes.
    bool tabTo(const std::string& name, int mostPresses = 30) {
        // Until the window has taken the focus, a change of focus may be the
        // window's own and not the key's.
        if (!waitFor([](const nlohmann::json& state) { return state["focus"] != ""; })) return false;
        for (int pressed = 0; pressed <= mostPresses; ++pressed) {
            if (focus() == name) return true;
            const auto before = focus();
            press("Tab");
            waitFor([&](const nlohmann::json& state) { return state["focus"] != before; }, 5s);
        }
        return focus() == name;
    }

private:
    void xdotool(std::vector<std::string> arguments) {
        if (display_.empty()) {
            testing::waitUntil([&] { return fs::exists(displayFile_) && fs::file_size(displayFile_) > 0; }, 60s);
            std::ifstream in(displayFile_);
            std::getline(in, display_);
        }
        arguments.insert(arguments.begin(), {"env", "DISPLAY=" + display_, "xdotool"});
        const auto result = testkit::runCommand(arguments);
        if (result.exitStatus != 0) throw std::runtime_error("xdotool failed: " + result.output);
    }

    fs::path displayFile_;
    fs::path report_;
    std::string display_;
};

} // namespace varek
