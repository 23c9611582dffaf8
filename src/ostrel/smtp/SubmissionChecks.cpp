#include "ostrel/smtp/SubmissionChecks.h"

#include "ostrel/mime/Base64.h"
#include "ostrel/mime/EmailAddress.h"

namespace ostrel::smtp {

namespace {

void validateAddress(std::string_view address, const char* role) {
    if (address.empty()) {
        throw SMTPError(SMTPError::Case::sendFailed, std::string(role) + " address cannot be empty");
    }
    if (!isValidSubmissionAddress(address)) {
        std::string lowerRole(role);
        lowerRole[0] = static_cast<char>(lowerRole[0] - 'A' + 'a');
        throw SMTPError(SMTPError::Case::invalidEmailAddress,
                        "Invalid " + lowerRole + " address: " + std::string(address));
    }
}

} // namespace

std::string_view rawValue(AuthMethod method) {
    switch (method) {
    case AuthMethod::plain: return "PLAIN";
    case AuthMethod::login: return "LOGIN";
    case AuthMethod::xoauth2: return "XOAUTH2";
    }
    return "PLAIN";
}

bool isValidSubmissionAddress(std::string_view address) { return mime::EmailAddress::isValid(address); }

void validateAuthenticationCredentials(std::string_view username, std::string_view password) {
    if (username.empty()) throw SMTPError(SMTPError::Case::authenticationFailed, "Username cannot be empty");
    if (password.empty()) throw SMTPError(SMTPError::Case::authenticationFailed, "Password cannot be empty");
}

std::string makePlainAuthCommandLine(std::string_view username, std::string_view password) {
    std::string response(1, '\0');
    response.append(username);
    response.push_back('\0');
    response.append(password);
    return "AUTH PLAIN " + mime::base64Encoded(response);
}

std::string makeAuthCommandLine(std::string_view username, std::string_view secret, AuthMethod method) {
    switch (method) {
    case AuthMethod::plain: return makePlainAuthCommandLine(username, secret);
    case AuthMethod::login: return "AUTH LOGIN";
    case AuthMethod::xoauth2: {
        std::string response = "user=" + std::string(username) +
                               "\x01"
                               "auth=Bearer " +
                               std::string(secret) + "\x01\x01";
        return "AUTH XOAUTH2 " + mime::base64Encoded(response);
    }
    }
    return {};
}

MailFromCommand makeMailFromCommand(std::string_view address, bool use8BitMIME) {
    if (!isValidSubmissionAddress(address)) {
        throw SMTPError(SMTPError::Case::invalidEmailAddress, "Invalid sender address: " + std::string(address));
    }
    return {std::string(address), use8BitMIME, 30};
}

void validateSenderAddress(std::string_view address) { validateAddress(address, "Sender"); }

std::string makeMailFromCommandLine(std::string_view address, bool use8BitMIME) {
    return "MAIL FROM:<" + std::string(address) + (use8BitMIME ? "> BODY=8BITMIME" : ">");
}

void validateRecipientAddress(std::string_view address) { validateAddress(address, "Recipient"); }

} // namespace ostrel::smtp
