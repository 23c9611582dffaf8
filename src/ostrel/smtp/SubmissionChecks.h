#pragma once

// What the SMTP session checks and builds before it sends AUTH, MAIL FROM
// and RCPT TO (RFC 4954, RFC 4616, RFC 6152). Every check throws SMTPError
// and sends nothing; lines come without their CRLF.

#include "ostrel/smtp/SMTPError.h"

#include <string>
#include <string_view>

namespace ostrel::smtp {

enum class AuthMethod { plain, login, xoauth2 };

// "PLAIN", "LOGIN", "XOAUTH2".
std::string_view rawValue(AuthMethod method);

// Whether the whole text is a plain address: the one address rule of
// mime::addressParts. Display names, brackets and line breaks never pass.
bool isValidSubmissionAddress(std::string_view address);

// Empty user name first, then empty password (authenticationFailed).
void validateAuthenticationCredentials(std::string_view username, std::string_view password);

// "AUTH PLAIN " + base64(NUL user NUL password).
std::string makePlainAuthCommandLine(std::string_view username, std::string_view password);
// PLAIN as above; "AUTH LOGIN"; "AUTH XOAUTH2 " + base64("user=" user 0x01
// "auth=Bearer " token 0x01 0x01).
std::string makeAuthCommandLine(std::string_view username, std::string_view secret, AuthMethod method);

struct MailFromCommand {
    std::string address;
    bool use8BitMIME = false;
    int replyTimeoutSeconds = 30;
};

// Checks the syntax only (invalidEmailAddress "Invalid sender address: ...").
MailFromCommand makeMailFromCommand(std::string_view address, bool use8BitMIME);
// Empty: sendFailed; bad syntax: invalidEmailAddress.
void validateSenderAddress(std::string_view address);
// "MAIL FROM:<address>" and " BODY=8BITMIME" when asked. The address must
// have passed validateSenderAddress.
std::string makeMailFromCommandLine(std::string_view address, bool use8BitMIME);
void validateRecipientAddress(std::string_view address);

} // namespace ostrel::smtp
