#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::imap {

// The error of the IMAP half of the library. Each case carries a detail
// message (empty for the last three) and the texts a user may be shown.
class IMAPError : public std::runtime_error {
public:
    enum class Case {
        greetingFailed, loginFailed, selectFailed, logoutFailed, fetchFailed, connectionFailed, invalidArgument,
        commandFailed, createFailed, copyFailed, storeFailed, expungeFailed, moveFailed, commandNotSupported,
        authFailed, unsupportedAuthMechanism, sessionReset, timeout, emptyIdentifierSet,
    };

    IMAPError(Case kind, std::string message = {});

    Case kind() const { return kind_; }
    const std::string& message() const { return message_; }
    std::string description() const { return what(); }
    std::string failureReason() const;
    std::string recoverySuggestion() const;

private:
    Case kind_;
    std::string message_;
};

// A NOOP answered with a tagged NO or BAD.
class IMAPProtocolError : public std::runtime_error {
public:
    explicit IMAPProtocolError(const std::string& text) : std::runtime_error(text) {}
};

} // namespace ostrel::imap
