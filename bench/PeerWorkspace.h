#pragma once
// A private folder with its own GnuPG home, where the OpenPGP benchmarks run
// the peers (gpg, sq, OpenPGP.js) as processes on the same files. Commands
// are fixed texts built by the benchmarks themselves.

#include "BenchSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace varek::bench {

class PeerWorkspace {
public:
    // `environment` goes before every command ("NAME='value' ").
    explicit PeerWorkspace(const std::string& prefix, std::string environment = {})
        : environment_(std::move(environment)) {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        fs::create_directory(root_ / "gnupg");
        fs::permissions(root_ / "gnupg", fs::perms::owner_all);
    }
    ~PeerWorkspace() {
        run("gpgconf --kill all");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    PeerWorkspace(const PeerWorkspace&) = delete;
    PeerWorkspace& operator=(const PeerWorkspace&) = delete;

    std::string path(const std::string& name) const { return (root_ / name).string(); }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    // Runs a command in the workspace; its output lands in .out, its errors
    // in .err.
    int run(const std::string& command) const {
        const std::string line = "cd '" + root_.string() + "' && GNUPGHOME='" + path("gnupg") + "' " + environment_ +
                                 command + " >'" + path(".out") + "' 2>'" + path(".err") + "'";
        const int raw = std::system(line.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    // Seconds one successful run takes; a failing peer stops the benchmark.
    double timed(const std::string& command) const {
        const auto start = std::chrono::steady_clock::now();
        if (run(command) != 0) {
            std::fprintf(stderr, "peer command failed: %s\n%s\n", command.c_str(), read(".err").c_str());
            std::abort();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // The median of a few runs: what one invocation costs before any work.
    double startup(const std::string& command) const {
        std::vector<double> times;
        for (int i = 0; i < 5; ++i)
            times.push_back(timed(command));
        return spreadOf(times).median;
    }

private:
    std::filesystem::path root_;
    std::string environment_;
};

} // namespace varek::bench
