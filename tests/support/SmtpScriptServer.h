#pragma once

#include "support/ScriptedServer.h"

namespace varek::testkit {

// The kit's scripted SMTP server (smtp-script-server): plain text, with
// STARTTLS by the script's "TLS" step, or TLS from the first byte.
class SmtpScriptServer : public ScriptedServer {
public:
    explicit SmtpScriptServer(const std::vector<std::vector<std::string>>& connections, bool implicitTls = false)
        : ScriptedServer("smtp-script-server", connections,
                         implicitTls ? std::vector<std::string>{"--implicit-tls"} : std::vector<std::string>{}) {}
};

} // namespace varek::testkit
