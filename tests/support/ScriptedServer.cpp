#include "support/ScriptedServer.h"

#include <cstdio>
#include <fstream>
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

std::string writeScriptFile(const std::string& scriptName, const std::vector<std::vector<std::string>>& connections) {
    std::string path = "/tmp/varek-" + scriptName + "-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("cannot create the script file");
    close(fd);
    std::ofstream script(path);
    script << "[";
    for (std::size_t i = 0; i < connections.size(); ++i) {
        script << (i ? "," : "") << "[";
        for (std::size_t j = 0; j < connections[i].size(); ++j)
            script << (j ? "," : "") << jsonString(connections[i][j]);
        script << "]";
    }
    script << "]";
    return path;
}

} // namespace

ScriptedServer::ScriptedServer(const std::string& scriptName, const std::vector<std::vector<std::string>>& connections,
                               const std::vector<std::string>& extraArguments)
    : scriptPath_(writeScriptFile(scriptName, connections)) {
    std::vector<std::string> command{"/usr/bin/python3", testkitScriptDir() + "/" + scriptName, "--lifeline",
                                     "--script", scriptPath_};
    command.insert(command.end(), extraArguments.begin(), extraArguments.end());
    process_ = std::make_unique<ServerProcess>(command);
}

ScriptedServer::~ScriptedServer() {
    process_.reset();
    std::remove(scriptPath_.c_str());
}

std::vector<std::string> ScriptedServer::clientLines() const {
    std::ifstream log(process_->value("log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

} // namespace varek::testkit
