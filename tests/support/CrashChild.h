#pragma once
// Killing a child process with SIGKILL inside one of its store writes.
//
// The child is this test binary running one disabled test. Its code calls
// announceWrite() right before each store write, which reports the write on
// the child's standard output and waits on its standard input for the
// parent's go-ahead. The parent (WriteKiller) lets a chosen number of writes
// through, learning how many rows each writes, then lets one more start
// aimed at a random row of it: the child stops inside its transaction when
// it has written that row, and the parent kills it there. A clock could not
// aim: under load the parent's wake-up lags by more than a short write
// lasts. Whether the kill really landed inside that write is read from the
// store afterwards (its commit counter did not move).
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

// Lets the parent see and stop the rows this process writes: call before the
// store opens a connection (connections opened earlier are not watched).
void watchRowWrites();
// Reports a store write about to start and waits for the parent's go-ahead.
// Callable from any thread. The first call takes the child's standard output
// for these reports (what the test prints goes to /dev/null from then on).
void announceWrite();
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
    // Lets the announced write go ahead and waits for its commit: the rows
    // it wrote, none when the child ended or `timeout` passed first.
    std::optional<int> proceed(std::chrono::steady_clock::duration timeout);
    // Lets the announced write go ahead to stop inside it once it has
    // written its `row`th row: true once it stopped there, false when it
    // committed with fewer rows (or ended, or `timeout` passed).
    bool proceedToRow(int row, std::chrono::steady_clock::duration timeout);
    // SIGKILL, then reaps the child and reads its last reports.
    void kill();

    // The child's wait status once it ended, by itself or by kill().
    std::optional<int> status() const { return status_; }

private:
    void send(const std::string& order);
    // The next report line; none at the end of the reports or the timeout.
    std::optional<std::string> nextLine(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int goAhead_ = -1;
    int reports_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

// Kills children inside their writes, run after run, and counts the kills
// that landed inside a write.
class WriteKiller {
public:
    // `committed` reads the store's commit counter (SQLite's data_version on
    // a connection the caller keeps open); every write the child announces
    // must commit something. The child calls watchRowWrites().
    WriteKiller(std::uint32_t seed, std::function<std::int64_t()> committed);

    struct Run {
        // The child ran out of writes, or ended, before the chosen one.
        bool missedTheWrite = false;
        // The wait status when the child ended before it, by itself or
        // killed at the deadline.
        std::optional<int> endedWithStatus;
        bool hitWrite = false;
    };
    // Starts `test`, lets a random number of its writes (0 to `mostPassed`)
    // through, lets one more start and kills the child inside it, at a
    // random row no later than the fewest rows a write at that place of a
    // run (its first write, its second…) was seen to write.
    Run killOnce(const std::string& test, int mostPassed,
                 std::chrono::steady_clock::duration timeout = std::chrono::seconds(120));

    int kills() const { return kills_; }
    int hits() const { return hits_; }
    std::string summary() const;

private:
    int aimedRow(std::size_t place);

    std::mt19937 random_;
    std::function<std::int64_t()> committed_;
    // The fewest rows a write let through wrote, by its place in the
    // child's run (0 for its first write), and at any place.
    std::vector<std::optional<int>> fewestRowsByPlace_;
    std::optional<int> fewestRows_;
    int kills_ = 0;
    int hits_ = 0;
};

} // namespace varek::testkit
