#pragma once
// Killing a child process with SIGKILL inside one of its store writes.
//
// The child is this test binary running one disabled test. Its code calls
// announceWrite() right before each store write, which reports the write on
// the child's standard output and waits on its standard input for the
// parent's go-ahead, and reportWriteDone() once the write committed. The
// parent (CrashChild) lets a chosen number of writes through, then lets one
// more start and kills the child at a random delay into it. Whether the kill
// really landed inside that write is read from the store afterwards (its
// commit counter did not move), never guessed from a clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <sys/types.h>
#include <vector>

namespace varek::testkit {

// ---- in the child ----------------------------------------------------------

// Reports a store write about to start and waits for the parent's go-ahead.
// Callable from any thread. The first call takes the child's standard output
// for these reports (what the test prints goes to /dev/null from then on).
void announceWrite();
// Reports that the write let go last has committed.
void reportWriteDone();
// Reports that the child has no more writes to make.
void reportNoMoreWrites();

// ---- in the parent ---------------------------------------------------------

// The seed of a crash test's random choices: VAREK_CRASH_SEED when set, a
// fresh one otherwise. Printed, so a failing run can be replayed.
std::uint32_t crashSeed();

class CrashChild {
public:
    // Starts this binary running only the disabled test `test` ("Suite.DISABLED_Name").
    explicit CrashChild(const std::string& test);
    // Kills the child if it still runs.
    ~CrashChild();
    CrashChild(const CrashChild&) = delete;
    CrashChild& operator=(const CrashChild&) = delete;

    enum class Next { write, noMoreWrites, ended };
    // Waits for the child's next announced write (it then waits for
    // proceed()); `ended` also when `timeout` passes first.
    Next awaitWrite(std::chrono::steady_clock::duration timeout);
    // Lets the announced write go ahead.
    void proceed();
    // SIGKILL, then reaps the child and reads its last reports.
    void kill();

    // The child's wait status once it ended, by itself or by kill().
    std::optional<int> status() const { return status_; }
    // How long each write the child reported done took after its go-ahead.
    const std::vector<std::chrono::microseconds>& writeTimes() const { return writeTimes_; }

private:
    // The next report line; none at the end of the reports or the timeout.
    std::optional<std::string> nextLine(std::chrono::steady_clock::time_point deadline);
    // Records the length of the write let go last when `line` reports it done.
    void noteDone(const std::string& line);

    pid_t pid_ = -1;
    int goAhead_ = -1;
    int reports_ = -1;
    std::string buffer_;
    std::optional<int> status_;
    std::optional<std::chrono::steady_clock::time_point> letGo_;
    std::vector<std::chrono::microseconds> writeTimes_;
};

// Kills children inside their writes, run after run, and counts the kills
// that landed inside a write.
class WriteKiller {
public:
    // `committed` reads the store's commit counter (SQLite's data_version on
    // a connection the caller keeps open).
    WriteKiller(std::uint32_t seed, std::function<std::int64_t()> committed);

    struct Run {
        // The child ran out of writes, or ended, before the chosen one.
        bool missedTheWrite = false;
        std::optional<int> endedWithStatus; // set when the child ended by itself
        bool hitWrite = false;
    };
    // Starts `test`, lets a random number of its writes (0 to `mostPassed`)
    // through, lets one more start and kills the child a random delay into
    // it: up to the length of a write seen so far.
    Run killOnce(const std::string& test, int mostPassed,
                 std::chrono::steady_clock::duration timeout = std::chrono::seconds(120));

    int kills() const { return kills_; }
    int hits() const { return hits_; }
    std::string summary() const;

private:
    std::chrono::microseconds killDelay();

    std::mt19937 random_;
    std::function<std::int64_t()> committed_;
    std::vector<std::chrono::microseconds> writeTimes_;
    int kills_ = 0;
    int hits_ = 0;
};

} // namespace varek::testkit
