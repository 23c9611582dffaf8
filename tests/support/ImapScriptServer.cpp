#include "support/ImapScriptServer.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace varek::testkit {

namespace {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

} // namespace

ImapScriptServer::ImapScriptServer(const std::vector<std::vector<std::string>>& connections, bool plainUntilStartTls) {
    char path[] = "/tmp/varek-imap-script-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("cannot create the script file");
    close(fd);
    scriptPath_ = path;
    std::ofstream script(scriptPath_);
    script << "[";
    for (std::size_t i = 0; i < connections.size(); ++i) {
        script << (i ? "," : "") << "[";
        for (std::size_t j = 0; j < connections[i].size(); ++j) script << (j ? "," : "") << jsonString(connections[i][j]);
        script << "]";
    }
    script << "]";
    script.close();
    std::vector<std::string> argv{"/usr/bin/python3", testkitScriptDir() + "/imap-script-server", "--lifeline",
                                  "--script", scriptPath_};
    if (plainUntilStartTls) argv.push_back("--plain");
    process_ = std::make_unique<ServerProcess>(argv);
}

ImapScriptServer::~ImapScriptServer() {
    process_.reset();
    std::remove(scriptPath_.c_str());
}

std::vector<std::string> ImapScriptServer::clientLines() const {
    std::ifstream log(process_->value("log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

} // namespace varek::testkit
