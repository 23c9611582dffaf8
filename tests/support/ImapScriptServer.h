#pragma once

#include "support/ServerProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varek::testkit {

// The kit's scripted IMAP server (imap-script-server) on loopback with
// implicit TLS: each accepted connection plays the next script of
// `connections` (the last one repeats), see the script's notes for the step
// syntax. For faults a real server will not produce on demand.
class ImapScriptServer {
public:
    // With `plainUntilStartTls` a connection speaks plain TCP until its
    // script's STARTTLS step.
    explicit ImapScriptServer(const std::vector<std::vector<std::string>>& connections, bool plainUntilStartTls = false);
    ~ImapScriptServer();
    ImapScriptServer(const ImapScriptServer&) = delete;
    ImapScriptServer& operator=(const ImapScriptServer&) = delete;

    std::string host() const { return process_->value("host"); }
    std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoul(process_->value("port"))); }
    std::string caCertPath() const { return process_->value("ca-cert"); }
    // Every line the clients sent so far.
    std::vector<std::string> clientLines() const;

private:
    std::string scriptPath_;
    std::unique_ptr<ServerProcess> process_;
};

} // namespace varek::testkit
