#pragma once

// The values that SMTP replies become: one reply (code and whole text), the
// greeting, the verdict on one recipient, and the named reply codes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::smtp {

struct SMTPResponse {
    std::int64_t code = 0;
    // Every line with its code and separator, joined by LF, trimmed.
    std::string message;
    bool operator==(const SMTPResponse&) const = default;
};

struct SMTPGreeting {
    std::int64_t code = 0;
    std::string message;
};

struct SMTPRecipientResponse {
    bool accepted = false;
    std::int64_t code = 0;
    std::string message;
    bool operator==(const SMTPRecipientResponse&) const = default;
};

struct SMTPRecipientRejection {
    std::string address;
    std::int64_t responseCode = 0;
    std::string responseMessage;
    bool operator==(const SMTPRecipientRejection&) const = default;
};

enum class SMTPResponseCode : std::int64_t {
    commandOK = 250,
    systemStatus = 211,
    helpMessage = 214,
    serviceReady = 220,
    closingChannel = 221,
    authSuccessful = 235,
    userNotLocal = 251,
    cannotVerify = 252,
    startMailInput = 354,
    authChallenge = 334,
    serviceNotAvailable = 421,
    mailboxBusy = 450,
    localError = 451,
    insufficientStorage = 452,
    tempAuthFailure = 454,
    syntaxError = 500,
    syntaxErrorParams = 501,
    notImplemented = 502,
    badSequence = 503,
    paramNotImplemented = 504,
    authRequired = 530,
    authFailed = 535,
    mailboxNotFound = 550,
    userNotLocal551 = 551,
    exceededStorage = 552,
    mailboxNameNotAllowed = 553,
    transactionFailed = 554,
};

// Only the 27 named codes.
std::optional<SMTPResponseCode> smtpResponseCode(std::int64_t raw);
std::string_view text(SMTPResponseCode code);
// "334 - Server challenge".
std::string description(SMTPResponseCode code);
bool isPositiveCompletion(SMTPResponseCode code);
bool isIntermediate(SMTPResponseCode code);
bool isTransientFailure(SMTPResponseCode code);
bool isPermanentFailure(SMTPResponseCode code);

} // namespace ostrel::smtp
