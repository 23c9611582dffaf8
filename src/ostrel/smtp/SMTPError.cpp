#include "ostrel/smtp/SMTPError.h"

namespace ostrel::smtp {

namespace {

std::string prefix(SMTPError::Case kind) {
    switch (kind) {
    case SMTPError::Case::connectionFailed: return "SMTP connection failed: ";
    case SMTPError::Case::invalidResponse: return "SMTP invalid response: ";
    case SMTPError::Case::sendFailed: return "SMTP send failed: ";
    case SMTPError::Case::authenticationFailed: return "SMTP authentication failed: ";
    case SMTPError::Case::commandFailed: return "SMTP command failed: ";
    case SMTPError::Case::invalidEmailAddress: return "SMTP invalid email address: ";
    case SMTPError::Case::tlsFailed: return "SMTP TLS failed: ";
    case SMTPError::Case::recipientRejected: return "SMTP recipient rejected: ";
    case SMTPError::Case::unexpectedResponse: return "SMTP unexpected response: ";
    case SMTPError::Case::timeout: return "SMTP operation timed out";
    }
    return "SMTP error: ";
}

} // namespace

SMTPError::SMTPError(Case kind, const std::string& message) : SMTPError(kind, message, prefix(kind) + message) {}

SMTPError::SMTPError(Case kind, std::string message, std::string description)
    : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}

SMTPError SMTPError::recipientRejected(std::vector<SMTPRecipientRejection> rejections) {
    std::string list;
    for (const auto& rejection : rejections) {
        if (!list.empty()) list += ", ";
        list +=
            rejection.address + " (" + std::to_string(rejection.responseCode) + " " + rejection.responseMessage + ")";
    }
    SMTPError error(Case::recipientRejected, list, prefix(Case::recipientRejected) + list);
    error.rejections_ = std::move(rejections);
    return error;
}

SMTPError SMTPError::unexpectedResponse(SMTPResponse response) {
    std::string text = std::to_string(response.code) + " " + response.message;
    SMTPError error(Case::unexpectedResponse, text, prefix(Case::unexpectedResponse) + text);
    error.response_ = std::move(response);
    return error;
}

SMTPError SMTPError::timeout() { return SMTPError(Case::timeout, "", prefix(Case::timeout)); }

} // namespace ostrel::smtp
