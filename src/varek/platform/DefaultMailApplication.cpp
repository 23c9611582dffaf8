#include "varek/platform/DefaultMailApplication.h"

#include "varek/foundation/Localization.h"
#include "varek/platform/ExecutableSearch.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace varek::platform {

namespace {

using foundation::Localization;

DefaultMailApplicationError toolFailed() {
    return {DefaultMailApplicationError::Case::toolFailed,
            Localization::text("default_mail.error.failed",
                               "The desktop could not record Varek as the default mail application.")};
}

} // namespace

DefaultMailApplicationError::DefaultMailApplicationError(Case kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

DefaultMailApplication::DefaultMailApplication(std::string program) : program_(std::move(program)) {}

bool DefaultMailApplication::isValidDesktopEntry(std::string_view name) {
    constexpr std::string_view suffix = ".desktop";
    if (name.size() <= suffix.size() || name.size() > 255 || !name.ends_with(suffix)) return false;
    if (name.front() == '-' || name.front() == '.') return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::string DefaultMailApplication::run(std::initializer_list<std::string_view> arguments) const {
    const std::string program = program_.empty() ? executableOnPath("xdg-mime") : program_;
    if (program.empty())
        throw DefaultMailApplicationError(
            DefaultMailApplicationError::Case::toolMissing,
            Localization::text("default_mail.error.tool_missing",
                               "The desktop's xdg-mime tool is not installed, so the default mail application "
                               "cannot be set from Varek."));
    std::vector<std::string> storage{program};
    for (const auto argument : arguments)
        storage.emplace_back(argument);
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw toolFailed();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing of ours (sockets, the store) lives on in the tool.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        throw toolFailed();
    }

    // Read until the tool closes its output or the time is up.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    bool timedOut = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd ready{output[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) {
            timedOut = polled == 0;
            break;
        }
        char buffer[4096];
        const auto count = ::read(output[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        // A handler name is short; anything longer is not read further.
        if (text.size() < 64 * 1024) text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(output[0]);
    if (timedOut) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw toolFailed();
    return text;
}

void DefaultMailApplication::registerHandler(std::string_view entry) const {
    if (!isValidDesktopEntry(entry))
        throw DefaultMailApplicationError(
            DefaultMailApplicationError::Case::invalidDesktopEntry,
            Localization::text("default_mail.error.invalid_entry", "Varek's desktop entry name is not valid."));
    run({"default", entry, mailtoType});
    if (currentHandler() != std::string(entry))
        throw DefaultMailApplicationError(
            DefaultMailApplicationError::Case::notTaken,
            Localization::text("default_mail.error.not_taken",
                               "The desktop still opens mail links with another application. Choose Varek in your "
                               "desktop's default applications settings."));
}

std::optional<std::string> DefaultMailApplication::currentHandler() const {
    auto text = run({"query", "default", mailtoType});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

} // namespace varek::platform
