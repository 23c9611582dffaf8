#include "support/ServerProcess.h"

#include "support/Command.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace varek::testkit {

namespace {

using Clock = std::chrono::steady_clock;

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Whether `pid` has ended, without reaping it: while the leader is an
// unreaped zombie its process group id cannot be given to anyone else, so
// the group may still be killed safely.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

} // namespace

std::string testkitScriptDir() { return VAREK_TESTKIT_DIR; }

ServerProcess::ServerProcess(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
    int lifeline[2];
    int report[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(lifeline[0]);
        ::close(lifeline[1]);
        throw std::system_error(error, std::generic_category(), "pipe2");
    }
    try {
        pid_ = spawnProcess(argv, lifeline[0], report[1], -1, true);
    } catch (...) {
        for (int fd : {lifeline[0], lifeline[1], report[0], report[1]}) {
            ::close(fd);
        }
        throw;
    }
    ::close(lifeline[0]);
    ::close(report[1]);
    lifeline_ = lifeline[1];
    report_ = report[0];
    try {
        readReport(timeout);
    } catch (...) {
        stop();
        throw;
    }
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::readReport(std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string pending;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("server did not become ready in time:\n" + transcript_ + pending);
        }
        pollfd entry{report_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        char buffer[1024];
        const ssize_t count = ready > 0 ? ::read(report_, buffer, sizeof buffer) : 0;
        if (ready > 0 && count <= 0) {
            throw std::runtime_error("server ended before it was ready:\n" + transcript_ + pending);
        }
        pending.append(buffer, static_cast<size_t>(count));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            transcript_ += line + "\n";
            if (line == "ready") {
                closeFd(report_);
                return;
            }
            const auto space = line.find(' ');
            values_.emplace(line.substr(0, space), space == std::string::npos ? std::string() : line.substr(space + 1));
            if (line.starts_with("error ")) {
                throw std::runtime_error("server failed to start:\n" + transcript_);
            }
        }
    }
}

void ServerProcess::stop() {
    closeFd(report_);
    if (pid_ < 0) {
        return;
    }
    // The end of the life line alone stops the script; SIGTERM makes it quicker.
    closeFd(lifeline_);
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!hasEnded(pid_) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever is left of the group (a server that ignored the script, or the
    // script itself after the grace period) goes now.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

const std::string& ServerProcess::value(const std::string& key) const {
    const auto [first, last] = values_.equal_range(key);
    if (first == last || std::next(first) != last) {
        throw std::runtime_error("server reported no single value for '" + key + "':\n" + transcript_);
    }
    return first->second;
}

std::vector<std::string> ServerProcess::values(const std::string& key) const {
    std::vector<std::string> found;
    const auto [first, last] = values_.equal_range(key);
    for (auto it = first; it != last; ++it) {
        found.push_back(it->second);
    }
    return found;
}

} // namespace varek::testkit
