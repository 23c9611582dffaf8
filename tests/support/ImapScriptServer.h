#pragma once

#include "support/ScriptedServer.h"

namespace varek::testkit {

// The kit's scripted IMAP server (imap-script-server) with implicit TLS.
class ImapScriptServer : public ScriptedServer {
public:
    explicit ImapScriptServer(const std::vector<std::vector<std::string>>& connections)
        : ScriptedServer("imap-script-server", connections, {}) {}
};

} // namespace varek::testkit
