#include "support/CrashChild.h"

#include "support/Command.h"
#include "support/WaitUntil.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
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
#include <unistd.h>

namespace varek::testkit {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view writeLine = "write\n";
constexpr std::string_view noMoreLine = "no more writes\n";
constexpr std::string_view insideLine = "inside\n";
constexpr std::string_view committedWord = "committed ";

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

// Between a go-ahead and the next commit the child counts the rows it
// writes; an aimed go-ahead stops at its row.
struct RowWatch {
    std::atomic<bool> counting{false};
    std::atomic<int> rows{0};
    std::atomic<int> stopAt{0};
};

RowWatch& rowWatch() {
    static RowWatch watch;
    return watch;
}

void rowWritten(void*, int, const char*, const char*, sqlite3_int64) {
    auto& watch = rowWatch();
    if (!watch.counting.load()) return;
    if (++watch.rows != watch.stopAt.load()) return;
    report(insideLine);
    // Inside the open transaction until the parent's SIGKILL.
    for (;;)
        ::pause();
}

int committing(void*) {
    auto& watch = rowWatch();
    if (watch.counting.exchange(false)) report(std::string(committedWord) + std::to_string(watch.rows.load()) + "\n");
    return 0; // let the commit go on
}

int watchConnection(sqlite3* connection, char**, const sqlite3_api_routines*) {
    sqlite3_update_hook(connection, rowWritten, nullptr);
    sqlite3_commit_hook(connection, committing, nullptr);
    return SQLITE_OK;
}

} // namespace

void watchRowWrites() {
    // SQLite declares the entry point without its parameters.
    const auto entry = reinterpret_cast<void (*)()>(&watchConnection);
    if (sqlite3_auto_extension(entry) != SQLITE_OK) std::_Exit(73);
}

void announceWrite() {
    const std::lock_guard guard(childLock());
    report(writeLine);
    // "g" lets the write through; "k<row>" stops it at that row.
    std::string order;
    for (;;) {
        char next = 0;
        const auto got = ::read(STDIN_FILENO, &next, 1);
        if (got == 1 && next == '\n') break;
        if (got == 1) {
            order += next;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // The parent is gone: nobody is left to kill this process.
        std::_Exit(72);
    }
    auto& watch = rowWatch();
    watch.rows = 0;
    watch.stopAt = order.size() > 1 && order.front() == 'k' ? std::stoi(order.substr(1)) : 0;
    watch.counting = true;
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
    // A sharded run would give the child a shard that may not hold its one
    // test, and it would then pass without running it.
    for (const char* variable : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"})
        ::unsetenv(variable);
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

void CrashChild::send(const std::string& order) {
    std::string_view left = order;
    while (!left.empty()) {
        const auto wrote = ::write(goAhead_, left.data(), left.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) throwErrno("write");
        left.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

std::optional<int> CrashChild::proceed(Clock::duration timeout) {
    send("g\n");
    const auto deadline = Clock::now() + timeout;
    while (const auto line = nextLine(deadline)) {
        if (line->starts_with(committedWord)) return std::stoi(line->substr(committedWord.size()));
    }
    return std::nullopt;
}

bool CrashChild::proceedToRow(int row, Clock::duration timeout) {
    send("k" + std::to_string(row) + "\n");
    const auto deadline = Clock::now() + timeout;
    while (const auto line = nextLine(deadline)) {
        if (*line == insideLine) return true;
        if (line->starts_with(committedWord)) return false;
    }
    return false;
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

WriteKiller::WriteKiller(std::uint32_t seed, std::function<std::int64_t()> committed)
    : random_(seed), committed_(std::move(committed)) {}

int WriteKiller::aimedRow(std::size_t place) {
    const bool seenHere = place < fewestRowsByPlace_.size() && fewestRowsByPlace_[place];
    const int fewest = std::max(1, seenHere ? *fewestRowsByPlace_[place] : fewestRows_.value_or(1));
    return std::uniform_int_distribution<int>(1, fewest)(random_);
}

WriteKiller::Run WriteKiller::killOnce(const std::string& test, int mostPassed, Clock::duration timeout) {
    // Until a write was seen commit there is no row count to aim within:
    // the first run lets one through.
    const int passed = std::uniform_int_distribution<int>(fewestRows_ ? 0 : 1, std::max(mostPassed, 1))(random_);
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
        if (const auto rows = child.proceed(deadline - Clock::now())) {
            if (fewestRowsByPlace_.size() <= std::size_t(write)) fewestRowsByPlace_.resize(std::size_t(write) + 1);
            auto& fewest = fewestRowsByPlace_[std::size_t(write)];
            fewest = std::min(fewest.value_or(*rows), *rows);
            fewestRows_ = std::min(fewestRows_.value_or(*rows), *rows);
        }
    }
    const auto before = committed_();
    child.proceedToRow(aimedRow(std::size_t(passed)), deadline - Clock::now());
    child.kill();
    ++kills_;
    // The store says whether the write was cut, whatever the child reported.
    run.hitWrite = committed_() == before;
    if (run.hitWrite) ++hits_;
    return run;
}

std::string WriteKiller::summary() const {
    return std::to_string(hits_) + " of " + std::to_string(kills_) + " kills landed inside a write";
}

} // namespace varek::testkit
