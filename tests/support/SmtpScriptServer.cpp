#include "support/SmtpScriptServer.h"

#include "support/ScriptFile.h"

#include <cstdio>

namespace varek::testkit {

SmtpScriptServer::SmtpScriptServer(const std::vector<std::vector<std::string>>& connections, bool implicitTls) {
    scriptPath_ = writeScriptFile("varek-smtp-script-", connections);
    std::vector<std::string> command{"/usr/bin/python3", testkitScriptDir() + "/smtp-script-server", "--lifeline",
                                     "--script", scriptPath_};
    if (implicitTls) command.emplace_back("--implicit-tls");
    process_ = std::make_unique<ServerProcess>(command);
}

SmtpScriptServer::~SmtpScriptServer() {
    process_.reset();
    std::remove(scriptPath_.c_str());
}

std::vector<std::string> SmtpScriptServer::clientLines() const {
    return readLines(process_->value("log"));
}

} // namespace varek::testkit
