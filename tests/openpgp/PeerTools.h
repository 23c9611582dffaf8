#pragma once

// Runs the interop peers (gpg, sq) as black boxes in a private temporary
// home; every argument is built by the tests themselves.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace openpgp::test {

struct CommandResult {
    int status = -1;
    std::string output;
};

inline CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, got);
    }
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool haveTool(const char* name) {
    return runCommand(std::string("command -v ") + name + " >/dev/null").status == 0;
}

// A 0700 folder that is removed with the object. gpg's agent socket lives
// inside, so the path stays short.
class TemporaryHome {
public:
    TemporaryHome() {
        std::string pattern = "/tmp/varek-pgp-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TemporaryHome() {
        runCommand("gpgconf --homedir '" + path_.string() + "' --kill all");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // gpg in batch mode with this home and a loopback passphrase.
    std::string gpg(const std::string& arguments, const std::string& passphrase = "") const {
        std::string command = "gpg --homedir '" + path_.string() + "' --batch --yes --no-tty --pinentry-mode loopback";
        if (!passphrase.empty()) {
            command += " --passphrase '" + passphrase + "'";
        }
        return command + " " + arguments;
    }

private:
    std::filesystem::path path_;
};

} // namespace openpgp::test
