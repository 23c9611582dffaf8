#pragma once

#include "support/ServerProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varek::testkit {

// One of the kit's scripted servers (imap-script-server, smtp-script-server)
// on loopback: each accepted connection plays the next script of
// `connections` (the last one repeats); see each script's notes for the
// step syntax. For faults a real server will not produce on demand.
class ScriptedServer {
public:
    ScriptedServer(const std::string& scriptName, const std::vector<std::vector<std::string>>& connections,
                   const std::vector<std::string>& extraArguments);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string host() const { return process_->value("host"); }
    std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoul(process_->value("port"))); }
    std::string caCertPath() const { return process_->value("ca-cert"); }
    // Every line the clients sent so far.
    std::vector<std::string> clientLines() const;

protected:
    // A value the server announced when it started.
    std::string announced(const std::string& key) const { return process_->value(key); }

private:
    std::string scriptPath_;
    std::unique_ptr<ServerProcess> process_;
};

} // namespace varek::testkit
