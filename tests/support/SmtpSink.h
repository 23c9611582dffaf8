#pragma once

#include "support/ServerProcess.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace varek::testkit {

struct ReceivedMessage {
    std::string mailFrom;
    std::vector<std::string> recipients;
    std::string authLogin; // empty when the client did not authenticate
    bool tls = false;      // whether the message came over STARTTLS
    std::string data;      // as received, dot-unstuffed, CRLF line ends
};

// An SMTP server on loopback that keeps every message it receives (the
// script smtp-sink): STARTTLS with a certificate from a throw-away CA, AUTH
// PLAIN/LOGIN offered only after STARTTLS with one known login, and mail
// accepted with or without AUTH so that a submission server can relay to it.
// Recipients whose address starts with "refused" are refused with 550.
class SmtpSink {
public:
    SmtpSink() = default;
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    // Throws std::runtime_error with the server's report on failure.
    void start();
    void stop();
    bool isRunning() const { return process_ != nullptr; }

    std::string host() const { return running().value("host"); }
    std::uint16_t port() const;
    std::string caCertPath() const { return running().value("ca-cert"); }
    std::string login() const { return running().value("login"); }
    std::string password() const { return running().value("password"); }

    // Every message completely received so far, oldest first.
    std::vector<ReceivedMessage> receivedMessages() const;
    // Forgets the messages received so far.
    void clear() const;

private:
    const ServerProcess& running() const;
    std::filesystem::path spool() const { return running().value("spool"); }

    std::unique_ptr<ServerProcess> process_;
};

} // namespace varek::testkit
