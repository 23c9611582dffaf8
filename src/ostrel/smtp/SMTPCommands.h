#pragma once

// The command records of the SMTP session: each has its text (without
// CRLF), a check that throws SMTPError before anything is sent, its own
// time-out in seconds, and the handler kind that reads its reply.
// MailFromCommand comes from SubmissionChecks.h.

#include "ostrel/mime/Email.h"
#include "ostrel/smtp/SMTPHandlers.h"
#include "ostrel/smtp/SubmissionChecks.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::smtp {

struct EHLOCommand {
    using Handler = EHLOHandler;
    std::string hostname;
    std::int64_t timeoutSeconds = 30;
    std::string text() const { return "EHLO " + hostname; }
    void validate() const {}
};

struct StartTLSCommand {
    using Handler = StartTLSHandler;
    std::int64_t timeoutSeconds = 10;
    std::string text() const { return "STARTTLS"; }
    void validate() const {}
};

struct PlainAuthCommand {
    using Handler = PlainAuthHandler;
    std::string username;
    std::string password;
    std::int64_t timeoutSeconds = 30;
    std::string text() const { return makePlainAuthCommandLine(username, password); }
    void validate() const { validateAuthenticationCredentials(username, password); }
};

struct LoginAuthCommand {
    using Handler = LoginAuthHandler;
    std::string username;
    std::string password;
    std::int64_t timeoutSeconds = 30;
    std::string text() const { return "AUTH LOGIN"; }
    void validate() const { validateAuthenticationCredentials(username, password); }
};

struct AuthCommand {
    using Handler = AuthHandler;
    std::string username;
    std::string secret;
    AuthMethod method = AuthMethod::xoauth2;
    std::int64_t timeoutSeconds = 30;
    std::string text() const { return makeAuthCommandLine(username, secret, method); }
    void validate() const { validateAuthenticationCredentials(username, secret); }
};

struct QuitCommand {
    using Handler = QuitHandler;
    std::int64_t timeoutSeconds = 10;
    std::string text() const { return "QUIT"; }
    void validate() const {}
};

struct RsetCommand {
    using Handler = MailFromHandler;
    std::int64_t timeoutSeconds = 10;
    std::string text() const { return "RSET"; }
    void validate() const {}
};

// The envelope sender; wraps the record that makeMailFromCommand checks.
struct MailFromRecord {
    using Handler = MailFromHandler;
    MailFromCommand command;
    std::int64_t timeoutSeconds = 30;
    std::string text() const { return makeMailFromCommandLine(command.address, command.use8BitMIME); }
    void validate() const { validateSenderAddress(command.address); }
};

struct RcptToCommand {
    using Handler = RcptToHandler;
    std::string recipientAddress;
    std::int64_t timeoutSeconds = 10;
    std::string text() const { return "RCPT TO:<" + recipientAddress + ">"; }
    void validate() const { validateRecipientAddress(recipientAddress); }
};

struct DataCommand {
    using Handler = DataHandler;
    std::int64_t timeoutSeconds = 30;
    std::string text() const { return "DATA"; }
    void validate() const {}
};

// Message data: the time-out counts from the last bytes that moved, so a
// large message on a slow link is not cut off while it is still flowing.
struct SendContentCommand {
    using Handler = SendContentHandler;
    const mime::Email* email = nullptr;
    bool use8BitMIME = false;
    std::int64_t timeoutSeconds = 10;
    std::string text() const;
    void validate() const {}
};

struct SendRawContentCommand {
    using Handler = SendContentHandler;
    // The caller's text, which outlives the command.
    std::string_view content;
    std::int64_t timeoutSeconds = 10;
    std::string text() const;
    void validate() const {}
};

} // namespace ostrel::smtp
