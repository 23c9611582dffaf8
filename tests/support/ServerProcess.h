#pragma once

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace varek::testkit {

// One of the kit's server scripts, running in a process group of its own.
//
// The script reports `key value` lines and then `ready` on its standard
// output (or `error <reason>` and exits). Its standard input is a pipe whose
// only writer is this process: when this process ends, even by a crash or a
// CTest time-out, the script sees the end of input and stops its server and
// removes its folder. stop() (or the destructor) asks it to stop, waits, and
// kills the whole group if it lingers.
class ServerProcess {
public:
    // Starts `argv` and waits for `ready`. Throws std::runtime_error with the
    // script's report when it fails or `timeout` passes first.
    explicit ServerProcess(const std::vector<std::string>& argv,
                           std::chrono::seconds timeout = std::chrono::seconds(60));
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Idempotent.
    void stop();

    pid_t pid() const { return pid_; }

    // The single value reported for `key`; throws when there is none.
    const std::string& value(const std::string& key) const;
    // Every value reported for `key`, in order.
    std::vector<std::string> values(const std::string& key) const;

private:
    void readReport(std::chrono::seconds timeout);

    pid_t pid_ = -1;
    int lifeline_ = -1;
    int report_ = -1;
    std::string transcript_;
    std::multimap<std::string, std::string> values_;
};

// The folder holding the kit's scripts.
std::string testkitScriptDir();

} // namespace varek::testkit
