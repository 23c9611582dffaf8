#include "support/CrashChild.h"

#include "support/Command.h"
#include "support/WaitUntil.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace varek::testkit {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view writeLine = "write\n";
constexpr std::string_view noMoreLine = "no more writes\n";

// ---- the child's side ----

std::mutex& childLock() {
    static std::mutex lock;
    return lock;
}

// The child's report channel: its standard output as it was given; the
// test's own printing goes to /dev/null so it cannot split a report.
int reportFd() {
    static const int fd = [] {
        std::fflush(stdout);
        std::cout.flush();
        const int saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) std::_Exit(70);
        ::close(null);
        return saved;
    }();
    return fd;
}

void report(std::string_view line) {
    const int fd = reportFd();
    // Short lines: one write() each, never split by another thread's.
    while (::write(fd, line.data(), line.size()) < 0) {
        if (errno != EINTR) std::_Exit(71);
    }
}

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

} // namespace

void announceWrite() {
    const std::lock_guard guard(childLock());
    report(writeLine);
    char go = 0;
    for (;;) {
        const auto got = ::read(STDIN_FILENO, &go, 1);
        if (got == 1) return;
        if (got < 0 && errno == EINTR) continue;
        // The parent is gone: nobody is left to kill this process.
        std::_Exit(72);
    }
}

void reportNoMoreWrites() { report(noMoreLine); }

// ---- the parent's side ----

std::uint32_t crashSeed() {
    const char* given = std::getenv("VAREK_CRASH_SEED");
    const std::uint32_t seed = given ? static_cast<std::uint32_t>(std::stoul(given)) : std::random_device{}();
    std::cout << "[  crash   ] seed " << seed << " (VAREK_CRASH_SEED=" << seed << " replays its choices)" << std::endl;
    return seed;
}

CrashChild::CrashChild(const std::string& test) {
    int goAhead[2];
    int reports[2];
    if (::pipe2(goAhead, O_CLOEXEC) != 0) throwErrno("pipe");
    if (::pipe2(reports, O_CLOEXEC) != 0) {
        ::close(goAhead[0]);
        ::close(goAhead[1]);
        throwErrno("pipe");
    }
    try {
        pid_ = spawnProcess({"/proc/self/exe", "--gtest_filter=" + test, "--gtest_also_run_disabled_tests"}, goAhead[0],
                            reports[1], -1, false);
    } catch (...) {
        for (const int fd : {goAhead[0], goAhead[1], reports[0], reports[1]})
            ::close(fd);
        throw;
    }
    ::close(goAhead[0]);
    ::close(reports[1]);
    goAhead_ = goAhead[1];
    reports_ = reports[0];
}

CrashChild::~CrashChild() {
    kill();
    ::close(goAhead_);
    ::close(reports_);
}

std::optional<std::string> CrashChild::nextLine(Clock::time_point deadline) {
    for (;;) {
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end + 1);
            buffer_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd waiting{reports_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<std::int64_t>(left, 1000)));
        if (ready < 0 && errno != EINTR) throwErrno("poll");
        if (ready <= 0) continue;
        char chunk[256];
        const auto got = ::read(reports_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

CrashChild::Next CrashChild::awaitWrite(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (const auto line = nextLine(deadline)) {
        if (*line == writeLine) return Next::write;
        if (*line == noMoreLine) return Next::noMoreWrites;
        // Anything else is what the test printed before the reports began.
    }
    // The end of the reports: the child is gone, or hangs past the deadline.
    kill();
    return Next::ended;
}

void CrashChild::proceed() {
    const char go = 'g';
    while (::write(goAhead_, &go, 1) < 0) {
        if (errno != EINTR) throwErrno("write");
    }
}

void CrashChild::kill() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) throwErrno("waitpid");
    }
    status_ = status;
}

WriteKiller::WriteKiller(std::uint32_t seed, Lengths lengths, std::function<std::int64_t()> committed)
    : random_(seed), lengths_(lengths), committed_(std::move(committed)) {}

std::chrono::microseconds WriteKiller::killDelay(std::size_t place) {
    // Half the shortest write let through (at this place of a child's run,
    // when writes differ by place and one was seen there) bounds the delay:
    // the kills spread over the first half of what such a write takes here,
    // and nearly all land before its commit even when this one is shorter
    // than those seen before.
    const bool byPlace =
        lengths_ == Lengths::differByPlace && place < timesByPlace_.size() && !timesByPlace_[place].empty();
    const auto& seen = byPlace ? timesByPlace_[place] : allTimes_;
    if (seen.empty()) return std::chrono::microseconds(0);
    const auto span = *std::min_element(seen.begin(), seen.end()) / 2;
    return std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, span.count())(random_));
}

WriteKiller::Run WriteKiller::killOnce(const std::string& test, int mostPassed, Clock::duration timeout) {
    // Until a write was seen commit there is no length to draw from: the
    // first run lets one through.
    const int passed = std::uniform_int_distribution<int>(allTimes_.empty() ? 1 : 0, std::max(mostPassed, 1))(random_);
    const auto deadline = Clock::now() + timeout;
    CrashChild child(test);
    Run run;
    for (int write = 0; write <= passed; ++write) {
        const auto next = child.awaitWrite(deadline - Clock::now());
        if (next != CrashChild::Next::write) {
            run.missedTheWrite = true;
            if (next == CrashChild::Next::ended) run.endedWithStatus = child.status();
            return run;
        }
        if (write == passed) break;
        // A write let through is timed from its go-ahead to its commit.
        const auto before = committed_();
        const auto start = Clock::now();
        child.proceed();
        if (varek::testing::waitUntil([&] { return committed_() != before; }, deadline - Clock::now())) {
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            if (timesByPlace_.size() <= std::size_t(write)) timesByPlace_.resize(std::size_t(write) + 1);
            timesByPlace_[std::size_t(write)].push_back(took);
            allTimes_.push_back(took);
        }
    }
    const auto before = committed_();
    const auto delay = killDelay(std::size_t(passed));
    child.proceed();
    // The kill point itself: a spin keeps it to the microsecond, which the
    // shortest writes need.
    const auto killAt = Clock::now() + delay;
    while (Clock::now() < killAt)
        std::this_thread::yield();
    child.kill();
    ++kills_;
    run.hitWrite = committed_() == before;
    if (run.hitWrite) ++hits_;
    return run;
}

std::string WriteKiller::summary() const {
    return std::to_string(hits_) + " of " + std::to_string(kills_) + " kills landed inside a write";
}

} // namespace varek::testkit
