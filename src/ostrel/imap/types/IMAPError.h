#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace ostrel::imap {

// The error of the IMAP half of the library. Each case carries a detail
// message (empty for the last three) and the texts a user may be shown.
class IMAPError : public std::runtime_error {
public:
    enum class Case {
        greetingFailed,
        loginFailed,
        selectFailed,
        logoutFailed,
        fetchFailed,
        connectionFailed,
        invalidArgument,
        commandFailed,
        createFailed,
        copyFailed,
        storeFailed,
        expungeFailed,
        moveFailed,
        commandNotSupported,
        authFailed,
        unsupportedAuthMechanism,
        sessionReset,
        timeout,
        emptyIdentifierSet,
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

// An error of one case carrying one text.
template <class CaseType>
class CasedTextError : public std::runtime_error {
public:
    using Case = CaseType;
    CasedTextError(Case kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

    Case kind() const { return kind_; }
    std::string text() const { return what(); }

private:
    Case kind_;
};

enum class IMAPProtocolErrorCase { unexpectedTaggedResponse };

// A NOOP answered with a tagged NO or BAD.
class IMAPProtocolError : public CasedTextError<IMAPProtocolErrorCase> {
public:
    using CasedTextError::CasedTextError;
    static IMAPProtocolError unexpectedTaggedResponse(const std::string& text) {
        return {Case::unexpectedTaggedResponse, text};
    }
};

enum class IMAPParseErrorCase { malformedResponse };

// A response the library could not read. Part of the vocabulary callers may
// match on; the parser itself reports ResponseParseError.
class IMAPParseError : public CasedTextError<IMAPParseErrorCase> {
public:
    using CasedTextError::CasedTextError;
    static IMAPParseError malformedResponse(const std::string& text) { return {Case::malformedResponse, text}; }
};

// The connection went away or stopped answering; equal and hashed by case.
class IMAPConnectionError : public std::runtime_error {
public:
    enum class Case { disconnected, timeout };

    explicit IMAPConnectionError(Case kind)
        : std::runtime_error(kind == Case::disconnected ? "disconnected" : "timeout"), kind_(kind) {}

    Case kind() const { return kind_; }
    bool operator==(const IMAPConnectionError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

} // namespace ostrel::imap

template <>
struct std::hash<ostrel::imap::IMAPConnectionError> {
    std::size_t operator()(const ostrel::imap::IMAPConnectionError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.kind()));
    }
};
