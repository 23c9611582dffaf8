#pragma once

#include "support/ScriptedServer.h"

namespace varek::testkit {

// The kit's scripted IMAP server (imap-script-server) with implicit TLS.
class ImapScriptServer : public ScriptedServer {
public:
    // With `plainUntilStartTls` a connection speaks plain TCP until its
    // script's STARTTLS step.
    explicit ImapScriptServer(const std::vector<std::vector<std::string>>& connections, bool plainUntilStartTls = false)
        : ScriptedServer("imap-script-server", connections,
                         plainUntilStartTls ? std::vector<std::string>{"--plain"} : std::vector<std::string>{}) {}
};

} // namespace varek::testkit
