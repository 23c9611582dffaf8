#include "support/FaultProxy.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace varek::testkit {

namespace {

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) throw std::invalid_argument("a fault pattern holds a control character");
        out += c;
    }
    return out + "\"";
}

const char* pointName(FaultProxy::DropPoint point) {
    switch (point) {
    case FaultProxy::DropPoint::beforeCommand: return "before";
    case FaultProxy::DropPoint::afterCommandSent: return "sent";
    case FaultProxy::DropPoint::afterTaggedAnswer: return "answered";
    }
    return "before";
}

} // namespace

FaultProxy::FaultProxy(const DovecotServer& server, const std::vector<std::string>& hiddenCapabilities) {
    // The kit writes the server's certificate and key beside its CA.
    const auto tls = std::filesystem::path(server.caCertPath()).parent_path();
    std::vector<std::string> argv{"/usr/bin/python3",
                                  testkitScriptDir() + "/fault-proxy",
                                  "--lifeline",
                                  "--upstream-host",
                                  server.host(),
                                  "--upstream-port",
                                  std::to_string(server.imapsPort()),
                                  "--ca",
                                  server.caCertPath(),
                                  "--cert",
                                  (tls / "server.crt").string(),
                                  "--key",
                                  (tls / "server.key").string()};
    for (const auto& name : hiddenCapabilities) {
        argv.push_back("--hide-capability");
        argv.push_back(name);
    }
    process_ = std::make_unique<ServerProcess>(argv);
}

FaultProxy::~FaultProxy() = default;

int FaultProxy::dropAt(DropPoint point, const std::string& pattern) {
    const int fault = nextFault_++;
    // One write of a whole line: the proxy never reads half a rule.
    const std::string line = "{\"id\": " + std::to_string(fault) + ", \"point\": \"" + pointName(point) +
                             "\", \"pattern\": " + jsonQuoted(pattern) + "}\n";
    std::ofstream rules(process_->value("rules"), std::ios::app);
    rules.write(line.data(), static_cast<std::streamsize>(line.size()));
    rules.flush();
    if (!rules) throw std::runtime_error("cannot arm the fault proxy");
    return fault;
}

bool FaultProxy::hasFired(int fault) const {
    const auto expected = "fired " + std::to_string(fault);
    for (const auto& line : readLines(process_->value("events")))
        if (line == expected) return true;
    return false;
}

std::vector<std::string> FaultProxy::clientLines() const { return readLines(process_->value("log")); }

std::size_t FaultProxy::connectionCount() const { return readLines(process_->value("connections")).size(); }

} // namespace varek::testkit
