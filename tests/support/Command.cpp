#include "support/Command.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace varek::testkit {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Owns one of the posix_spawn helper objects for the duration of a call.
template <typename T, int (*init)(T*), int (*destroy)(T*)>
class SpawnObject {
public:
    SpawnObject() { init(&object_); }
    ~SpawnObject() { destroy(&object_); }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    T* get() { return &object_; }

private:
    T object_;
};

using FileActions =
    SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throwErrno(errno, "waitpid");
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

pid_t spawnProcess(const std::vector<std::string>& argv, int stdinFd, int stdoutFd, int stderrFd, bool ownGroup) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    FileActions actions;
    ::posix_spawn_file_actions_adddup2(actions.get(), stdinFd, STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), stdoutFd, STDOUT_FILENO);
    if (stderrFd >= 0) {
        ::posix_spawn_file_actions_adddup2(actions.get(), stderrFd, STDERR_FILENO);
    }
    SpawnAttributes attributes;
    // Signals the test runner ignores or blocks must not stay so in a server.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    sigset_t defaults;
    sigfillset(&defaults);
    ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) {
        ::posix_spawnattr_setpgroup(attributes.get(), 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    ::posix_spawnattr_setflags(attributes.get(), flags);

    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ);
    if (error != 0) {
        throwErrno(error, "spawn " + argv[0]);
    }
    return pid;
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& stdinFile) {
    const std::string inputPath = stdinFile ? stdinFile->string() : "/dev/null";
    const int input = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        throwErrno(errno, "open " + inputPath);
    }
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(input);
        throwErrno(error, "pipe2");
    }

    pid_t pid = -1;
    try {
        pid = spawnProcess(argv, input, output[1], output[1], false);
    } catch (...) {
        ::close(input);
        ::close(output[0]);
        ::close(output[1]);
        throw;
    }
    ::close(input);
    ::close(output[1]);

    CommandResult result;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(output[0], buffer, sizeof buffer);
        if (count > 0) {
            result.output.append(buffer, static_cast<size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(output[0]);
    result.exitStatus = waitForExit(pid);
    return result;
}

} // namespace varek::testkit
