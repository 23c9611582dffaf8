#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace varek::testkit {

// Starts `argv` (argv[0] is looked up on PATH) with `stdinFd`, `stdoutFd`
// and `stderrFd` as its standard streams; a negative `stderrFd` shares the
// caller's, so a server's complaints show in the test log. With `ownGroup`
// the child leads a new process group that can be killed as a whole.
pid_t spawnProcess(const std::vector<std::string>& argv, int stdinFd, int stdoutFd, int stderrFd, bool ownGroup);

struct CommandResult {
    int exitStatus = -1; // the exit code, or 128 + signal number
    std::string output;  // standard output and standard error together
};

// Runs `argv` to its end, standard input from `stdinFile` (or /dev/null).
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::optional<std::filesystem::path>& stdinFile = std::nullopt);

} // namespace varek::testkit
