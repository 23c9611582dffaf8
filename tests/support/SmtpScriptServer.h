#pragma once

#include "support/ServerProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varek::testkit {

// The kit's scripted SMTP server (smtp-script-server) on loopback, plain
// text (STARTTLS by the script's "TLS" step) or with implicit TLS: each
// accepted connection plays the next script of `connections` (the last one
// repeats); see the script's notes for the step syntax.
class SmtpScriptServer {
public:
    SmtpScriptServer(const std::vector<std::vector<std::string>>& connections, bool implicitTls = false);
    ~SmtpScriptServer();
    SmtpScriptServer(const SmtpScriptServer&) = delete;
    SmtpScriptServer& operator=(const SmtpScriptServer&) = delete;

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
