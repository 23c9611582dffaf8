#pragma once

// The SMTP client's error. what() is the description, which always begins
// with "SMTP "; message() is the case's own text.

#include "ostrel/smtp/SMTPResponse.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::smtp {

class SMTPError : public std::runtime_error {
public:
    enum class Case {
        connectionFailed,
        invalidResponse,
        sendFailed,
        authenticationFailed,
        commandFailed,
        invalidEmailAddress,
        tlsFailed,
        recipientRejected,
        unexpectedResponse,
        timeout,
    };

    // Any case but the last three.
    SMTPError(Case kind, const std::string& message);
    static SMTPError recipientRejected(std::vector<SMTPRecipientRejection> rejections);
    static SMTPError unexpectedResponse(SMTPResponse response);
    static SMTPError timeout();

    Case kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const std::vector<SMTPRecipientRejection>& rejections() const { return rejections_; }
    const SMTPResponse& response() const { return response_; }

private:
    SMTPError(Case kind, std::string message, std::string description);

    Case kind_;
    std::string message_;
    std::vector<SMTPRecipientRejection> rejections_;
    SMTPResponse response_;
};

} // namespace ostrel::smtp
