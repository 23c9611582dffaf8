#pragma once

#include "support/DovecotServer.h"
#include "support/ServerProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varek::testkit {

// A loopback proxy (the script fault-proxy) between an IMAP client and the
// kit's Dovecot that cuts the connection at a chosen point of a chosen
// command. Both legs are TLS with Dovecot's own certificate, so a client set
// up for Dovecot connects to host():port() unchanged. Connections that no
// armed rule touches pass through byte for byte.
class FaultProxy {
public:
    enum class DropPoint {
        // The command never reaches the server; both connections are cut.
        beforeCommand,
        // The command reaches the server and the client is cut at once; the
        // server still finishes the command.
        afterCommandSent,
        // The server's untagged answers reach the client, its tagged answer
        // is withheld and both connections are cut.
        afterTaggedAnswer,
    };

    // Proxies the IMAPS port of a running `server`, leaving the
    // `hiddenCapabilities` out of every capability list it sends, so a
    // client sees a server without them.
    explicit FaultProxy(const DovecotServer& server, const std::vector<std::string>& hiddenCapabilities = {});
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    std::string host() const { return process_->value("host"); }
    std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoul(process_->value("port"))); }

    // Arms a fault that fires once, at the first client command (the text
    // after its tag) matching `pattern`, a Python regular expression with
    // case ignored. Returns the fault's id.
    int dropAt(DropPoint point, const std::string& pattern);
    bool hasFired(int fault) const;
    // Every client line so far (LOGIN and AUTHENTICATE arguments left out).
    std::vector<std::string> clientLines() const;
    // Client connections that reached the server.
    std::size_t connectionCount() const;

private:
    std::unique_ptr<ServerProcess> process_;
    int nextFault_ = 1;
};

} // namespace varek::testkit
