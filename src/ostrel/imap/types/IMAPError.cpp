#include "ostrel/imap/types/IMAPError.h"

namespace ostrel::imap {

namespace {

struct Texts {
    const char* description;
    const char* reason;
    const char* suggestion;
};

constexpr const char* checkDetails = "Check the error details and try again.";

const Texts& textsOf(IMAPError::Case kind) {
    static const Texts table[] = {
        {"Greeting failed: ", "Server did not provide a proper greeting: ", checkDetails},
        {"Login failed: ", "Authentication with the IMAP server failed: ", "Verify your username and password."},
        {"Select mailbox failed: ", "Could not select the requested mailbox: ",
         "Make sure the mailbox exists and you have permission to access it."},
        {"Logout failed: ", "Failed to properly logout: ", checkDetails},
        {"Fetch failed: ", "Failed to fetch messages: ",
         "Ensure you have selected a mailbox and have valid message identifiers."},
        {"Connection failed: ", "Could not establish connection to the IMAP server: ",
         "Check your network connection and server settings."},
        {"Invalid argument: ", "An invalid argument was provided: ", checkDetails},
        {"Command failed: ", "The IMAP command failed to execute: ", checkDetails},
        {"Create mailbox failed: ", "Failed to create mailbox: ", checkDetails},
        {"Copy failed: ", "Failed to copy messages: ", checkDetails},
        {"Store failed: ", "Failed to store flags: ", checkDetails},
        {"Expunge failed: ", "Failed to expunge deleted messages: ", checkDetails},
        {"Move failed: ", "Failed to move messages: ", checkDetails},
        {"Command not supported: ", "The requested command is not supported by the server: ",
         "This operation may not be supported by your email provider."},
        {"Authentication failed: ", "The IMAP authentication failed: ",
         "Verify your OAuth credentials or request a fresh access token."},
        {"Unsupported authentication mechanism: ",
         "The server does not support the requested authentication mechanism: ",
         "Check that your email provider supports XOAUTH2 for IMAP connections."},
        {"IMAP session was reset before the command was submitted",
         "The connection changed and mailbox state must be selected again",
         "Retry the operation on a fresh mail session."},
        {"Operation timed out", "The operation took too long and timed out",
         "Try again later when the server might be less busy."},
        {"Empty identifier set provided", "An empty set of message identifiers was provided", checkDetails},
    };
    return table[static_cast<int>(kind)];
}

bool carriesMessage(IMAPError::Case kind) {
    return kind != IMAPError::Case::sessionReset && kind != IMAPError::Case::timeout &&
           kind != IMAPError::Case::emptyIdentifierSet;
}

std::string withMessage(IMAPError::Case kind, const char* prefix, const std::string& message) {
    return carriesMessage(kind) ? prefix + message : prefix;
}

} // namespace

IMAPError::IMAPError(Case kind, std::string message)
    : std::runtime_error(withMessage(kind, textsOf(kind).description, message)), kind_(kind),
      message_(carriesMessage(kind) ? std::move(message) : std::string()) {}

std::string IMAPError::failureReason() const { return withMessage(kind_, textsOf(kind_).reason, message_); }

std::string IMAPError::recoverySuggestion() const {
    if (kind_ == Case::commandFailed && message_.find("not allowed now") != std::string::npos) {
        return "Make sure to select a mailbox before performing this operation.";
    }
    return textsOf(kind_).suggestion;
}

} // namespace ostrel::imap
