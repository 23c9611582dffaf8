#include "ostrel/smtp/SMTPResponse.h"

namespace ostrel::smtp {

std::optional<SMTPResponseCode> smtpResponseCode(std::int64_t raw) {
    switch (raw) {
    case 250:
    case 211:
    case 214:
    case 220:
    case 221:
    case 235:
    case 251:
    case 252:
    case 354:
    case 334:
    case 421:
    case 450:
    case 451:
    case 452:
    case 454:
    case 500:
    case 501:
    case 502:
    case 503:
    case 504:
    case 530:
    case 535:
    case 550:
    case 551:
    case 552:
    case 553:
    case 554: return static_cast<SMTPResponseCode>(raw);
    default: return std::nullopt;
    }
}

std::string_view text(SMTPResponseCode code) {
    switch (code) {
    case SMTPResponseCode::commandOK: return "Requested mail action okay, completed";
    case SMTPResponseCode::systemStatus: return "System status";
    case SMTPResponseCode::helpMessage: return "Help message";
    case SMTPResponseCode::serviceReady: return "Service ready";
    case SMTPResponseCode::closingChannel: return "Service closing transmission channel";
    case SMTPResponseCode::authSuccessful: return "Authentication successful";
    case SMTPResponseCode::userNotLocal: return "User not local; will forward";
    case SMTPResponseCode::cannotVerify: return "Cannot verify user";
    case SMTPResponseCode::startMailInput: return "Start mail input";
    case SMTPResponseCode::authChallenge: return "Server challenge";
    case SMTPResponseCode::serviceNotAvailable: return "Service not available";
    case SMTPResponseCode::mailboxBusy: return "Mailbox busy";
    case SMTPResponseCode::localError: return "Local error";
    case SMTPResponseCode::insufficientStorage: return "Insufficient storage";
    case SMTPResponseCode::tempAuthFailure: return "Temporary authentication failure";
    case SMTPResponseCode::syntaxError: return "Syntax error";
    case SMTPResponseCode::syntaxErrorParams: return "Syntax error in parameters";
    case SMTPResponseCode::notImplemented: return "Command not implemented";
    case SMTPResponseCode::badSequence: return "Bad sequence of commands";
    case SMTPResponseCode::paramNotImplemented: return "Parameter not implemented";
    case SMTPResponseCode::authRequired: return "Authentication required";
    case SMTPResponseCode::authFailed: return "Authentication failed";
    case SMTPResponseCode::mailboxNotFound: return "Mailbox not found";
    case SMTPResponseCode::userNotLocal551: return "User not local";
    case SMTPResponseCode::exceededStorage: return "Exceeded storage";
    case SMTPResponseCode::mailboxNameNotAllowed: return "Mailbox name not allowed";
    case SMTPResponseCode::transactionFailed: return "Transaction failed";
    }
    return "";
}

std::string description(SMTPResponseCode code) {
    return std::to_string(static_cast<std::int64_t>(code)) + " - " + std::string(text(code));
}

bool isPositiveCompletion(SMTPResponseCode code) {
    auto raw = static_cast<std::int64_t>(code);
    return raw >= 200 && raw < 300;
}
bool isIntermediate(SMTPResponseCode code) {
    auto raw = static_cast<std::int64_t>(code);
    return raw >= 300 && raw < 400;
}
bool isTransientFailure(SMTPResponseCode code) {
    auto raw = static_cast<std::int64_t>(code);
    return raw >= 400 && raw < 500;
}
bool isPermanentFailure(SMTPResponseCode code) { return static_cast<std::int64_t>(code) >= 500; }

} // namespace ostrel::smtp
