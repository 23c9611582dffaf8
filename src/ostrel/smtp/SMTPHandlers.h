#pragma once

// The reply handler of each SMTP command. The session installs a handler
// before it writes the command; the connection feeds it replies in order
// until it reports itself finished. A handler completes once: with a value,
// or with an error; later completions have no effect. Lines a handler wants
// to send in answer (AUTH LOGIN) are queued in `answers`, without CRLF, and
// written by the connection before it reads on.

#include "ostrel/smtp/SMTPError.h"
#include "ostrel/smtp/SubmissionChecks.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::smtp {

class SMTPHandler {
public:
    virtual ~SMTPHandler() = default;
    // True when this reply finishes the command.
    virtual bool receive(const SMTPResponse& response) = 0;
    // An error on the connection (decoding, TLS, closure) or a time-out.
    virtual void fail(std::exception_ptr error) = 0;
    virtual bool isCompleted() const = 0;

    std::vector<std::string> answers;
};

template <class T>
class BaseSMTPHandler : public SMTPHandler {
public:
    using ResultType = T;

    explicit BaseSMTPHandler(std::optional<std::string> commandTag = std::nullopt)
        : commandTag(std::move(commandTag)) {}

    bool receive(const SMTPResponse& response) final { return processResponse(response); }
    void fail(std::exception_ptr error) final {
        if (!completed_) {
            error_ = std::move(error);
            completed_ = true;
        }
    }
    bool isCompleted() const final { return completed_; }

    virtual bool processResponse(const SMTPResponse& response) {
        if (response.code >= 200 && response.code < 400) {
            handleSuccess(response);
            return true;
        }
        if (response.code >= 400) {
            handleError(response);
            return true;
        }
        return false;
    }
    virtual void handleSuccess(const SMTPResponse&) {
        failWith(SMTPError(SMTPError::Case::connectionFailed, "BaseSMTPHandler.handleSuccess not implemented"));
    }
    virtual void handleError(const SMTPResponse& response) {
        failWith(SMTPError(SMTPError::Case::connectionFailed,
                           "SMTP error: " + std::to_string(response.code) + " " + response.message));
    }

    void succeed(T value) {
        if (!completed_) {
            value_ = std::move(value);
            completed_ = true;
        }
    }
    void failWith(const SMTPError& error) { fail(std::make_exception_ptr(error)); }

    // The value, or the failure rethrown. Only once completed.
    T result() const {
        if (error_) std::rethrow_exception(error_);
        return *value_;
    }

    std::optional<std::string> commandTag;

private:
    bool completed_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
};

using NoValue = std::monostate;

class SMTPGreetingHandler final : public BaseSMTPHandler<SMTPGreeting> {
public:
    using BaseSMTPHandler::BaseSMTPHandler;
    void handleSuccess(const SMTPResponse& response) override { succeed({response.code, response.message}); }
};

class EHLOHandler final : public BaseSMTPHandler<std::string> {
public:
    using BaseSMTPHandler::BaseSMTPHandler;
    void handleSuccess(const SMTPResponse& response) override { succeed(response.message); }
};

class StartTLSHandler final : public BaseSMTPHandler<bool> {
public:
    using BaseSMTPHandler::BaseSMTPHandler;
    bool processResponse(const SMTPResponse& response) override;
};

// Also reads the reply to RSET.
class MailFromHandler final : public BaseSMTPHandler<bool> {
public:
    using BaseSMTPHandler::BaseSMTPHandler;
    bool processResponse(const SMTPResponse& response) override;
};

class RcptToHandler final : public BaseSMTPHandler<SMTPRecipientResponse> {
public:
    using BaseSMTPHandler::BaseSMTPHandler;
    bool processResponse(const SMTPResponse& response) override;
};

class DataHandler final : public BaseSMTPHandler<NoValue> {
public:
    using BaseSMTPHandler::BaseSMTPHandler;
    bool processResponse(const SMTPResponse& response) override;
};

class SendContentHandler final : public BaseSMTPHandler<NoValue> {
public:
    using BaseSMTPHandler::BaseSMTPHandler;
    bool processResponse(const SMTPResponse& response) override;
};

class QuitHandler final : public BaseSMTPHandler<bool> {
public:
    using BaseSMTPHandler::BaseSMTPHandler;
    bool processResponse(const SMTPResponse& response) override;
};

// ---- Authentication ----

struct AuthResult {
    AuthMethod method = AuthMethod::plain;
    bool success = false;
    std::optional<std::string> errorMessage;
};

// Exact, case included: "PLAIN", "LOGIN", "XOAUTH2".
std::optional<AuthMethod> authMethod(std::string_view rawValue);

class AuthHandlerStateMachine {
public:
    enum class AuthState { initial, usernameProvided, completed };

    AuthHandlerStateMachine(AuthMethod method, std::string username, std::string password)
        : method(method), username(std::move(username)), password(std::move(password)) {}

    // Whether the exchange is finished, and its result when it is. `send`
    // takes one answer line (Base64, without CRLF).
    template <class Send>
    std::pair<bool, std::optional<AuthResult>> processResponse(const SMTPResponse& response, Send&& send);

    AuthMethod method;
    std::string username;
    std::string password;
    AuthState state = AuthState::initial;
};

class PlainAuthHandler final : public BaseSMTPHandler<AuthResult> {
public:
    using BaseSMTPHandler::BaseSMTPHandler;
    bool processResponse(const SMTPResponse& response) override;
};

class LoginAuthHandler final : public BaseSMTPHandler<AuthResult> {
public:
    using BaseSMTPHandler::BaseSMTPHandler;
    bool processResponse(const SMTPResponse& response) override;

    AuthHandlerStateMachine stateMachine{AuthMethod::login, "", ""};
};

// AUTH XOAUTH2: the credentials go whole in the first line. A 334 in answer
// is the server's refusal of the token with its error details; it is
// answered with an empty line (RFC 7628 3.2.3) so that the server ends the
// exchange, whose final reply then reports the refusal.
class AuthHandler final : public BaseSMTPHandler<AuthResult> {
public:
    explicit AuthHandler(std::optional<std::string> commandTag = std::nullopt, AuthMethod method = AuthMethod::xoauth2)
        : BaseSMTPHandler(std::move(commandTag)), method(method) {}
    bool processResponse(const SMTPResponse& response) override;

    AuthMethod method;

private:
    std::optional<std::string> challenge_;
};

template <class Send>
std::pair<bool, std::optional<AuthResult>> AuthHandlerStateMachine::processResponse(const SMTPResponse& response,
                                                                                    Send&& send) {
    const bool positive = response.code >= 200 && response.code < 300;
    const auto refused = [&] {
        return std::pair<bool, std::optional<AuthResult>>{true, AuthResult{method, false, response.message}};
    };
    if (method != AuthMethod::login) {
        if (positive) return {true, AuthResult{method, true, std::nullopt}};
        if (response.code >= 400) return refused();
        return {false, std::nullopt};
    }
    switch (state) {
    case AuthState::initial:
    case AuthState::usernameProvided:
        if (response.code == 334) {
            const bool first = state == AuthState::initial;
            send(first ? username : password);
            state = first ? AuthState::usernameProvided : AuthState::completed;
            return {false, std::nullopt};
        }
        if (response.code >= 400) return refused();
        return {false, std::nullopt};
    case AuthState::completed:
        if (positive) return {true, AuthResult{method, true, std::nullopt}};
        return refused();
    }
    return {false, std::nullopt};
}

} // namespace ostrel::smtp
