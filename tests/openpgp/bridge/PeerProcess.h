#pragma once
// Runs the interop peers (gpg, sq, node) as black boxes in a private
// temporary folder. Commands are built by the tests from fixed words and
// paths inside that folder, never from outside input.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace openpgp::bridge::testing {

class PeerFolder {
public:
    PeerFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varek-peer-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        std::filesystem::create_directory(path_ / "gnupg");
        std::filesystem::permissions(path_ / "gnupg", std::filesystem::perms::owner_all);
    }
    PeerFolder(const PeerFolder&) = delete;
    PeerFolder& operator=(const PeerFolder&) = delete;
    ~PeerFolder() {
        std::system(("gpgconf --homedir '" + (path_ / "gnupg").string() + "' --kill all >/dev/null 2>&1").c_str());
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    std::string file(const std::string& name) const { return (path_ / name).string(); }

    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    struct Result {
        int status = -1;
        std::string out;
        std::string err;
    };

    // Runs `command` through the shell in this folder, with GNUPGHOME set to
    // its own keyring; stdout and stderr come back as text.
    Result run(const std::string& command) const {
        const std::string line = "cd '" + path_.string() + "' && GNUPGHOME='" + (path_ / "gnupg").string() + "' " +
                                 command + " >'" + file(".out") + "' 2>'" + file(".err") + "'";
        Result result;
        const int raw = std::system(line.c_str());
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = read(".out");
        result.err = read(".err");
        return result;
    }

    // gpg in batch mode with a loopback passphrase (empty for none).
    Result gpg(const std::string& arguments, const std::string& passphrase = "") const {
        return run("gpg --batch --yes --no-tty --pinentry-mode loopback --passphrase '" + passphrase + "' " +
                   arguments);
    }

private:
    std::filesystem::path path_;
};

} // namespace openpgp::bridge::testing
