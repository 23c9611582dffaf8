#include "ostrel/smtp/SubmissionChecks.h"

#include "ostrel/mime/Base64.h"
#include "ostrel/text/Regex.h"

#include <algorithm>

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

// Used only if the pattern could not be built: "@" neither first nor
// last, and exactly two non-empty pieces around the "@"s.
bool looksLikeAddress(std::string_view address) {
    if (address.empty() || address.front() == '@' || address.back() == '@') return false;
    int pieces = 0;
    std::size_t start = 0;
    while (start <= address.size()) {
        auto end = std::min(address.find('@', start), address.size());
        if (end > start) ++pieces;
        start = end + 1;
    }
    return pieces == 2;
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

bool isValidSubmissionAddress(std::string_view address) {
    static const auto pattern = text::Regex::compile(
        "^[A-Za-z0-9](?:[A-Za-z0-9._%+-]{0,61}[A-Za-z0-9])?@\n"
        "[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\n"
        "(?:\\.[A-Za-z]{2,})+$",
        text::Regex::allowCommentsAndWhitespace);
    if (!pattern) return looksLikeAddress(address);
    // "$" also matches before a final line break, so the match must cover
    // the whole text.
    auto match = pattern->search(address);
    return match && match->begin() == 0 && match->end() == address.size();
}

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
        std::string response = "user=" + std::string(username) + "\x01" "auth=Bearer " + std::string(secret) +
                               "\x01\x01";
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
