#include "ostrel/smtp/SMTPHandlers.h"

#include "ostrel/mime/Base64.h"

namespace ostrel::smtp {

namespace {

bool isPositive(const SMTPResponse& response) { return response.code >= 200 && response.code < 300; }

} // namespace

bool StartTLSHandler::processResponse(const SMTPResponse& response) {
    if (response.code == 220) {
        succeed(true);
        return true;
    }
    if (response.code >= 400) {
        failWith(SMTPError(SMTPError::Case::tlsFailed, "STARTTLS failed: " + response.message));
        return true;
    }
    return false;
}

bool MailFromHandler::processResponse(const SMTPResponse& response) {
    if (isPositive(response)) {
        succeed(true);
    } else {
        failWith(SMTPError::unexpectedResponse(response));
    }
    return true;
}

bool RcptToHandler::processResponse(const SMTPResponse& response) {
    succeed({isPositive(response), response.code, response.message});
    return true;
}

bool DataHandler::processResponse(const SMTPResponse& response) {
    if (response.code == 354) {
        succeed({});
    } else {
        failWith(SMTPError::unexpectedResponse(response));
    }
    return true;
}

bool SendContentHandler::processResponse(const SMTPResponse& response) {
    if (isPositive(response)) {
        succeed({});
    } else {
        failWith(SMTPError::unexpectedResponse(response));
    }
    return true;
}

bool QuitHandler::processResponse(const SMTPResponse& response) {
    succeed(isPositive(response));
    return true;
}

std::optional<AuthMethod> authMethod(std::string_view rawValue) {
    for (auto method : {AuthMethod::plain, AuthMethod::login, AuthMethod::xoauth2}) {
        if (smtp::rawValue(method) == rawValue) return method;
    }
    return std::nullopt;
}

bool PlainAuthHandler::processResponse(const SMTPResponse& response) {
    if (isPositive(response)) {
        succeed({AuthMethod::plain, true, std::nullopt});
        return true;
    }
    if (response.code >= 400) {
        succeed({AuthMethod::plain, false, response.message});
        return true;
    }
    return false;
}

bool LoginAuthHandler::processResponse(const SMTPResponse& response) {
    auto [finished, result] = stateMachine.processResponse(
        response, [this](const std::string& credential) { answers.push_back(mime::base64Encoded(credential)); });
    if (finished && result) succeed(*result);
    return finished;
}

bool AuthHandler::processResponse(const SMTPResponse& response) {
    if (response.code == 334 && !challenge_) {
        challenge_ = response.message;
        answers.emplace_back();
        return false;
    }
    if (isPositive(response) && !challenge_) {
        succeed({method, true, std::nullopt});
        return true;
    }
    if (response.code >= 200) {
        // After a challenge nothing but a refusal can follow; the final
        // reply's text is the server's verdict.
        succeed({method, false, response.message});
        return true;
    }
    return false;
}

} // namespace ostrel::smtp
