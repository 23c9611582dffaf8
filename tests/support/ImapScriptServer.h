#pragma once

#include "support/ScriptedServer.h"

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace varek::testkit {

// The kit's scripted IMAP server (imap-script-server) with implicit TLS.
class ImapScriptServer : public ScriptedServer {
public:
    // With `plainUntilStartTls` a connection speaks plain TCP until its
    // script's STARTTLS step.
    explicit ImapScriptServer(const std::vector<std::vector<std::string>>& connections, bool plainUntilStartTls = false)
        : ScriptedServer("imap-script-server", connections,
                         plainUntilStartTls ? std::vector<std::string>{"--plain"} : std::vector<std::string>{}) {}

    // Whether a client sent a command starting with `verb` (after its tag).
    bool sawCommand(const std::string& verb) const {
        const auto lines = clientLines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            const auto space = line.find(' ');
            return space != std::string::npos && line.compare(space + 1, verb.size(), verb) == 0;
        });
    }

    // Lets a connection waiting at "WAIT:<name>" go on. False, and nothing
    // done, while no connection waits there yet; never blocks.
    bool trySignal(const std::string& name) const {
        const int fd = ::open((announced("signals") + "/" + name).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return false;
        const char byte = 1;
        const bool sent = ::write(fd, &byte, 1) == 1;
        ::close(fd);
        return sent;
    }
};

} // namespace varek::testkit
