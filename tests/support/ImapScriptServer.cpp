#include "support/ImapScriptServer.h"

#include "support/ScriptFile.h"

#include <cstdio>

namespace varek::testkit {

ImapScriptServer::ImapScriptServer(const std::vector<std::vector<std::string>>& connections) {
    scriptPath_ = writeScriptFile("varek-imap-script-", connections);
    process_ = std::make_unique<ServerProcess>(std::vector<std::string>{
        "/usr/bin/python3", testkitScriptDir() + "/imap-script-server", "--lifeline", "--script", scriptPath_});
}

ImapScriptServer::~ImapScriptServer() {
    process_.reset();
    std::remove(scriptPath_.c_str());
}

std::vector<std::string> ImapScriptServer::clientLines() const {
    return readLines(process_->value("log"));
}

} // namespace varek::testkit
